/*
 * Runs one unit's programming job on its own QThread. Run builds the session host, programmer and
 * result on that thread, probes the port, transfers and verifies, and flashes only after a
 * successful verify, then reports the outcome through onDone_ as its last act. Cancel may come
 * from any thread; it sets a flag that Run checks between steps and, while Run has published its
 * context object, queues CancelOnThread there to interrupt the step under way. The mutex orders
 * that hand-off so no call is queued to a context that is gone.
 */
#include "station/unit_worker.h"

#include <QMetaObject>
#include <utility>

#include "link/line_trace.h"
#include "programming/module_programmer.h"
#include "programming/status_texts.h"
#include "results/unit_result.h"
#include "station/unit_host.h"

namespace kestro {

namespace {

// Per unit, as the command line's exit statuses say it.
constexpr int kUnitPassed = 0;
constexpr int kUnitFailed = 1;
constexpr int kUnitNoModule = 4;
constexpr int kUnitCancelled = 130;

}  // namespace

UnitWorker::UnitWorker(UnitJob job, StatusCallback onStatus, DoneCallback onDone)
    : job_(std::move(job)), onStatus_(std::move(onStatus)), onDone_(std::move(onDone)) {}

UnitWorker::~UnitWorker() {
  Cancel(QString());
  Wait();
}

void UnitWorker::Start() {
  thread_.reset(QThread::create([this] { Run(); }));
  thread_->start();
}

void UnitWorker::Cancel(const QString& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first cancel counts; a later one, including the destructor's empty one, keeps the
  // first reason.
  if (cancel_.exchange(true)) return;
  cancelReason_ = reason;
  if (context_ != nullptr) {
    QMetaObject::invokeMethod(
        context_, [this] { CancelOnThread(); }, Qt::QueuedConnection);
  }
}

void UnitWorker::Wait() {
  if (thread_) thread_->wait();
}

int UnitWorker::Percent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // While the job runs, the host's live value is read; afterwards Run has stored the final value
  // in percent_.
  return host_ != nullptr ? host_->Percent() : percent_.load();
}

void UnitWorker::CancelOnThread() {
  if (programmer_ == nullptr) return;
  if (programmer_->SessionBusy()) {
    programmer_->OnTransferVerify();  // the session's own button cancels it
  } else if (programmer_->SessionRunning()) {
    programmer_->OnFlash();
  } else {
    programmer_->RequestAbort();  // the probe's exchange fails at once
  }
}

void UnitWorker::Run() {
  SetTraceTag(job_.label);
  QObject context;
  UnitHost host([this](const std::string& status) { onStatus_(job_.id, status); });
  ModuleProgrammer programmer(host);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Published under the mutex: a cancel before this point is seen by CancelRequested below, and
    // one after it is queued to this context.
    context_ = &context;
    host_ = &host;
  }
  programmer_ = &programmer;
  programmer.SetBaudRate(job_.baud);
  programmer.SetFlashTimeout(job_.flashTimeoutMs);
  programmer.UseImage(job_.image);

  UnitResult result(job_.program, QStringLiteral("station"));
  result.SetPort(job_.portPath, job_.entry);
  result.SetFile(job_.filePath, job_.image, job_.fileText, job_.checksumText);
  UnitOutcome outcome;
  int exitStatus = kUnitFailed;
  if (!CancelRequested()) {
    programmer.StartUp(job_.portPath);
    result.SetModule(programmer.Identity());
    if (!programmer.ModulePresent()) {
      const std::string& cause = programmer.StartUpCause();
      result.SetFailure(QStringLiteral("identify"), programmer.ProgressText(), cause);
      outcome.cause = cause;
      exitStatus = kUnitNoModule;
    }
  }
  if (programmer.ModulePresent() && !CancelRequested()) {
    programmer.SetTransferMode(true);
    programmer.OnTransferVerify();
    result.AddSession(programmer.LastOutcome(), programmer.LastRecord());
    // The module programs its product only from a file that read back as
    // written.
    if (programmer.LastOutcome().Succeeded() && !CancelRequested()) {
      programmer.OnFlash();
      result.AddSession(programmer.LastOutcome(), programmer.LastRecord());
    }
    const SessionOutcome& last = programmer.LastOutcome();
    // Passes only if the last session was a flash that succeeded; a failed verify ends with the
    // transfer's outcome.
    outcome.passed = last.kind == SessionOutcome::Kind::kFlash && last.Succeeded();
    if (!outcome.passed) outcome.cause = last.cause;
    exitStatus = outcome.passed ? kUnitPassed : kUnitFailed;
  }
  programmer.ClosePort();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before context is destroyed, so Cancel no longer queues to it; a cancel arriving
    // after a pass leaves the unit passed.
    context_ = nullptr;
    percent_.store(host.Percent());
    host_ = nullptr;
    outcome.cancelled = !outcome.passed && cancel_.load();
    if (outcome.cancelled) {
      exitStatus = kUnitCancelled;
      // A stop by the user names no signal: failure.signal is null.
      result.SetCancelledBy(cancelReason_);
      outcome.cause = "cancelled";
    }
  }
  programmer_ = nullptr;
  outcome.status = programmer.ProgressText();
  if (outcome.status.empty()) outcome.status = text::kNotConnected;
  result.Finish(outcome.status, outcome.passed, exitStatus);
  outcome.json = result.Json();
  // This is the thread's last act; the station waits on the thread after taking this outcome.
  onDone_(job_.id, outcome);
}

}  // namespace kestro

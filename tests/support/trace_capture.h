// The link's trace as a test sees it: while a TraceCapture lives, the trace
// categories (link/line_trace.h) are on and their messages are kept in order;
// messages of other categories go where they went before.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "link/line_trace.h"

namespace kestro::testing {

class TraceCapture {
 public:
  TraceCapture() {
    Current() = this;
    previous_ = qInstallMessageHandler(&TraceCapture::Handle);
    SetTraceCategoriesEnabled(true);
  }
  ~TraceCapture() {
    SetTraceCategoriesEnabled(false);
    qInstallMessageHandler(previous_);
    Current() = nullptr;
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // The messages of kestro.line and of kestro.exchange.
  std::vector<std::string> Line() const { return Of(lcLine().categoryName()); }
  std::vector<std::string> Exchange() const { return Of(lcExchange().categoryName()); }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }

 private:
  struct Message {
    std::string category;
    std::string text;
  };

  static TraceCapture*& Current() {
    static TraceCapture* current = nullptr;
    return current;
  }

  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    TraceCapture* self = Current();
    const char* category = context.category != nullptr ? context.category : "";
    if (self != nullptr && std::strncmp(category, "kestro.", 7) == 0) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->messages_.push_back({category, message.toStdString()});
    } else if (self != nullptr && self->previous_ != nullptr) {
      self->previous_(type, context, message);
    }
  }

  std::vector<std::string> Of(const char* category) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const Message& m : messages_) {
      if (m.category == category) texts.push_back(m.text);
    }
    return texts;
  }

  mutable std::mutex mutex_;
  std::vector<Message> messages_;
  QtMessageHandler previous_ = nullptr;
};

}  // namespace kestro::testing

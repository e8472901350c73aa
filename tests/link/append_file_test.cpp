// The files a program appends records to: a regular file is opened (and made
// when missing) and appended to; anything else is refused at once, without
// the open ever waiting.
#include "link/append_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstring>
#include <string>

namespace kestro::testing {
namespace {

class AppendFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  std::string Path(const char* name) const { return dir.path().toStdString() + "/" + name; }

  QTemporaryDir dir;
};

TEST_F(AppendFileTest, ARegularFileIsMadeOrAppendedTo) {
  const std::string path = Path("units.log");
  for (const char* line : {"one\n", "two\n"}) {
    std::string error;
    UniqueFd fd = OpenAppendFile(path, error);
    ASSERT_TRUE(fd.IsValid()) << error;
    ASSERT_EQ(::write(fd.Get(), line, std::strlen(line)), static_cast<ssize_t>(std::strlen(line)));
    // Writes wait as usual once the file is open.
    EXPECT_EQ(::fcntl(fd.Get(), F_GETFL) & O_NONBLOCK, 0);
  }
  char text[16] = {};
  UniqueFd in(::open(path.c_str(), O_RDONLY));
  ASSERT_EQ(::read(in.Get(), text, sizeof text), 8);
  EXPECT_STREQ(text, "one\ntwo\n");
}

TEST_F(AppendFileTest, AnythingButARegularFileIsRefusedAtOnce) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = Path("link-to-fifo");
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  const std::string socketPath = Path("socket");
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const struct {
    std::string path;
    const char* error;
  } cases[] = {
      {fifo, "is a FIFO (named pipe), not a regular file"},  // no reader: would wait for ever
      {link, "is a FIFO (named pipe), not a regular file"},
      {"/dev/null", "is a character device, not a regular file"},
      {"/dev/full", "is a character device, not a regular file"},
      {dir.path().toStdString(), "is a folder, not a regular file"},
      {socketPath, "is a socket, not a regular file"},
      {Path("no/such/folder/log"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string error;
    const UniqueFd fd = OpenAppendFile(c.path, error);
    EXPECT_FALSE(fd.IsValid()) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

}  // namespace
}  // namespace kestro::testing

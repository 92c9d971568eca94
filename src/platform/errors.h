#pragma once
// The library reports failures by throwing orvel::Error; the command-line program turns them into
// one message and an exit status in one place.
#include <stdexcept>
#include <string>

namespace orvel {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file could not be read, written or parsed. The message names the file and the cause.
class FileError : public Error {
 public:
  FileError(const std::string& path, const std::string& cause)
      : Error(path + ": " + cause), path_(path), cause_(cause) {}
  const std::string& path() const noexcept { return path_; }
  const std::string& cause() const noexcept { return cause_; }  // the message without the name

 private:
  std::string path_;
  std::string cause_;
};

// A setting or option has a value we cannot use.
class SettingError : public Error {
 public:
  using Error::Error;
};

// errno text for messages ("No such file or directory").
std::string ErrnoText(int err);

}  // namespace orvel

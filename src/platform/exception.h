#pragma once

#include <stdexcept>
#include <string>

namespace Quillomar {

// Root of every failure the program raises; the message is what operators read.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value that cannot be converted to the type asked for.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An integer outside the range of its type.
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

// An operating-system call failed; carries errno and the path concerned.
class EOSError : public Exception {
 public:
  EOSError(int error, const std::string& action, const std::string& path);
  // The same, with a reason of the program's own in place of the system's text.
  EOSError(int error, const std::string& action, const std::string& path,
           const std::string& reason);

  int ErrorCode() const { return error_; }
  const std::string& Path() const { return path_; }

 private:
  int error_;
  std::string path_;
};

// The system's text for an errno value.
std::string SystemErrorText(int error);

}  // namespace Quillomar

#pragma once
// One error hierarchy. Each kind carries the type name that failure messages show
// ("ValueError: ...", "RuntimeError: ..."), and render_error() is the one place that turns any
// exception into that one-line text. What a failure means to the code that handles it is its
// ErrorKind, never a search in that text.
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace core {

// The failures that callers treat apart from the rest: memory ran out (a batch converts such a
// picture once more on its own, the job list says memory ran short), or a file is no picture
// that a decoder accepts (the job list says so). Every other failure is `other`.
enum class ErrorKind { other, out_of_memory, not_a_picture };

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what) : std::runtime_error(what) {}
  virtual const char* type_name() const noexcept { return "Exception"; }
  virtual ErrorKind kind() const noexcept { return ErrorKind::other; }
};

#define NIMBAL_ERROR_KIND(Name, Base)                                   \
  class Name : public Base {                                            \
   public:                                                              \
    explicit Name(const std::string& what) : Base(what) {}              \
    const char* type_name() const noexcept override { return #Name; } \
  };

NIMBAL_ERROR_KIND(ValueError, Error)
NIMBAL_ERROR_KIND(RuntimeError, Error)
NIMBAL_ERROR_KIND(TypeError, Error)
NIMBAL_ERROR_KIND(KeyError, Error)
NIMBAL_ERROR_KIND(IndexError, Error)
NIMBAL_ERROR_KIND(OverflowError, Error)
NIMBAL_ERROR_KIND(OSError, Error)
NIMBAL_ERROR_KIND(FileNotFoundError, OSError)
NIMBAL_ERROR_KIND(FileExistsError, OSError)
NIMBAL_ERROR_KIND(PermissionError, OSError)
NIMBAL_ERROR_KIND(IsADirectoryError, OSError)
NIMBAL_ERROR_KIND(TimeoutError, OSError)
NIMBAL_ERROR_KIND(NotImplementedError, RuntimeError)

#undef NIMBAL_ERROR_KIND

// A picture file that no decoder accepts. Its text is the whole message after the type name.
class UnidentifiedImageError : public OSError {
 public:
  explicit UnidentifiedImageError(const std::string& what) : OSError(what) {}
  const char* type_name() const noexcept override { return "UnidentifiedImageError"; }
  ErrorKind kind() const noexcept override { return ErrorKind::not_a_picture; }
};

// The kind of any exception: an Error's own, out_of_memory for std::bad_alloc, else other.
ErrorKind error_kind(const std::exception& e) noexcept;
// A kind's name where it crosses a process ("other", "out_of_memory", "not_a_picture"), and the
// kind of a name (other for any name it does not know).
const char* kind_name(ErrorKind kind) noexcept;
ErrorKind kind_named(std::string_view name) noexcept;

// "cannot identify image file '<path>'"
UnidentifiedImageError not_a_picture(const std::string& path);
// "[Errno 2] No such file or directory: '<path>'"
FileNotFoundError file_not_found(const std::string& path);

// A text in quotes, as messages show names and values: between single quotes ('abc'), or
// between double quotes when it holds a single quote and no double quote ("it's"). Inside,
// backslash, the quote used, line feed, carriage return and tab are escaped with a backslash.
std::string quoted_text(const std::string& s);

// The file system's error for `err` on `path` (and `path2` for a rename), as the callers render
// it: "[Errno 2] No such file or directory: 'a'" or "[Errno 13] Permission denied: 'a' -> 'b'",
// thrown as FileNotFoundError, PermissionError, IsADirectoryError, FileExistsError or OSError.
[[noreturn]] void throw_os_error(int err, const std::string& path, const std::string& path2 = "");

// The error kind an errno value renders as ("FileNotFoundError" for ENOENT, ...; "OSError").
const char* os_error_name(int err);

// "TypeName: text" (just "TypeName" when the text is empty), trimmed; std::bad_alloc renders
// as "MemoryError". Never throws.
std::string render_error(const std::exception& e);
// The same for the exception currently being handled (call inside a catch block).
std::string render_current_error();

}  // namespace core

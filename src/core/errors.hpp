#pragma once
// One error hierarchy. Each kind carries the type name that failure messages show
// ("ValueError: ...", "RuntimeError: ..."), and render_error() is the one place that turns any
// exception into that one-line text.
#include <exception>
#include <stdexcept>
#include <string>

namespace core {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what) : std::runtime_error(what) {}
  virtual const char* type_name() const noexcept { return "Exception"; }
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
// A picture file that no decoder accepts. Its text is the whole message after the type name.
NIMBAL_ERROR_KIND(UnidentifiedImageError, OSError)

#undef NIMBAL_ERROR_KIND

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

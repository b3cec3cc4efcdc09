// The window programs' handler for std::terminate (an exception that nothing catches, which
// RunProgram does not let happen on the main thread).
//
// The C++ library's default handler, __gnu_cxx::__verbose_terminate_handler, writes the
// exception's type name to stderr and aborts; a window program has no stderr to read, and the
// name demangler that the default handler brings along is some 50 KB of each program. Defined
// here, in an object linked into the program itself, the library's own is never linked; the end
// is the same abort().
#include <cstdlib>

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx

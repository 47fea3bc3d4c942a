// The pieces of the C and C++ run time that the DOS build needs beyond the
// freestanding ones of src/platform/freestanding: what the standard headers
// call where they would throw, the C++ support entry points, and the end of
// the run when the heap is exhausted.

#include "platform/dos/dos.hpp"
#include "platform/runtime.hpp"

#include <cstddef>
#include <cstdint>

extern "C" {

void __cxa_pure_virtual() { dos::fatal("Internal error: pure virtual call"); }

// Static objects are never destroyed: the program ends through DOS.
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
void* __dso_handle = nullptr;

}

void platform::out_of_memory() { dos::fatal("Not enough memory"); }

// What the standard headers call where they would throw. Without exceptions
// each is a fault of the program, and the run ends with a message.
namespace std {
void __throw_bad_alloc() { dos::fatal("Not enough memory"); }
void __throw_bad_array_new_length() { dos::fatal("Not enough memory"); }
void __throw_length_error(const char*) { dos::fatal("Internal error: length"); }
void __throw_logic_error(const char*) { dos::fatal("Internal error: logic"); }
void __throw_out_of_range(const char*) { dos::fatal("Internal error: range"); }
void __throw_out_of_range_fmt(const char*, ...) { dos::fatal("Internal error: range"); }
void __throw_invalid_argument(const char*) { dos::fatal("Internal error: argument"); }
void __throw_bad_function_call() { dos::fatal("Internal error: function call"); }
void __throw_bad_optional_access() { dos::fatal("Internal error: optional"); }
}

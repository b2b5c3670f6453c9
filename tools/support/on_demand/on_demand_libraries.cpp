// Opens the libraries of on_demand_symbols.inc at the first call into them
// instead of at start-up: the dynamic loader spent about half of the tool's
// start-up mapping and relocating them (and the X11, GLX, LAPACK, BLAS and
// Fortran libraries behind them), although a support run rarely or never
// calls them.
//
// Each listed function becomes a hidden symbol of the tool that jumps through a
// slot; the slot first leads to a resolver that opens the library (as the
// loader would have: lazy binding, global scope), looks the symbol up, stores
// its address in the slot and jumps there with every argument register as the
// caller left it. Later calls cost one indirect jump. A listed function pointer
// variable becomes a variable of the tool that points at a trampoline calling
// through the library's own variable, so the library still rewrites its
// dispatch as it does without this layer.
//
// The slots are written with single aligned stores; two threads resolving one
// symbol at once store the same address. A library that cannot be opened ends
// the process the way the loader would have at start-up, with status 127.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

// One record per symbol, laid out by the assembly below.
struct Record {
  void* target;      // function: code address; pointer variable: address of a code address
  const char* name;  // the symbol's name in the library
  std::uintptr_t library;
  std::uintptr_t isPointer;
  void* firstCall;  // the resolver stub (read through `target` by pointer variables)
};

const char* const kLibraries[] = {RESIN_SONAME_GLFW,         RESIN_SONAME_EPOXY,   RESIN_SONAME_OPENCV_CORE,
                                  RESIN_SONAME_OPENCV_IMGPROC, RESIN_SONAME_POLYCLIPPING, RESIN_SONAME_QHULL_R,
                                  RESIN_SONAME_GMP,            RESIN_SONAME_MPFR};
void* gHandles[sizeof(kLibraries) / sizeof(kLibraries[0])];

[[noreturn]] void Fail(const char* what, const char* name) {
  const char* detail = dlerror();
  std::fprintf(stderr, "support: %s %s: %s\n", what, name, detail != nullptr ? detail : "unknown error");
  std::fflush(stderr);
  _exit(127);
}

}  // namespace

extern "C" __attribute__((visibility("hidden"), used)) void* resin_on_demand_resolve(Record* record) {
  void* handle = __atomic_load_n(&gHandles[record->library], __ATOMIC_ACQUIRE);
  if (handle == nullptr) {
    // dlopen counts references: a second opener gets the same handle.
    handle = dlopen(kLibraries[record->library], RTLD_LAZY | RTLD_GLOBAL);
    if (handle == nullptr) Fail("cannot load", kLibraries[record->library]);
    __atomic_store_n(&gHandles[record->library], handle, __ATOMIC_RELEASE);
  }
  void* address = dlsym(handle, record->name);
  if (address == nullptr) Fail("cannot find symbol", record->name);
  __atomic_store_n(&record->target, address, __ATOMIC_RELEASE);
  if (record->isPointer == 0) return address;
  return __atomic_load_n(static_cast<void**>(address), __ATOMIC_ACQUIRE);
}

#define RESIN_OD_LIB_GLFW 0
#define RESIN_OD_LIB_EPOXY 1
#define RESIN_OD_LIB_OPENCV_CORE 2
#define RESIN_OD_LIB_OPENCV_IMGPROC 3
#define RESIN_OD_LIB_POLYCLIPPING 4
#define RESIN_OD_LIB_QHULL_R 5
#define RESIN_OD_LIB_GMP 6
#define RESIN_OD_LIB_MPFR 7
#define RESIN_OD_STR2(x) #x
#define RESIN_OD_STR(x) RESIN_OD_STR2(x)

// The record of `sym` and its resolver stub, which hands the record to
// resin_on_demand_enter in r11 (a scratch register no call passes anything in).
#define RESIN_OD_RECORD(lib, sym, isPointer, firstTarget)                        \
  ".Lstub_" #sym ":\n"                                                          \
  "  lea .Lrec_" #sym "(%rip), %r11\n"                                          \
  "  jmp resin_on_demand_enter\n"                                               \
  ".pushsection .rodata\n"                                                      \
  ".Lname_" #sym ": .asciz \"" #sym "\"\n"                                      \
  ".popsection\n"                                                               \
  ".pushsection .data\n"                                                        \
  ".balign 8\n"                                                                 \
  ".Lrec_" #sym ":\n"                                                           \
  "  .quad " firstTarget "\n"                                                   \
  "  .quad .Lname_" #sym "\n"                                                   \
  "  .quad " RESIN_OD_STR(RESIN_OD_LIB_##lib) "\n"                              \
  "  .quad " #isPointer "\n"                                                    \
  "  .quad .Lstub_" #sym "\n"                                                   \
  ".popsection\n"

#define RESIN_ON_DEMAND_FUNCTION(lib, sym)                                       \
  ".globl " #sym "\n"                                                           \
  ".hidden " #sym "\n"                                                          \
  ".type " #sym ", @function\n"                                                 \
  #sym ":\n"                                                                    \
  "  jmp *.Lrec_" #sym "(%rip)\n"                                               \
  ".size " #sym ", . - " #sym "\n"                                              \
  RESIN_OD_RECORD(lib, sym, 0, ".Lstub_" #sym)

#define RESIN_ON_DEMAND_POINTER(lib, sym)                                        \
  ".Ltramp_" #sym ":\n"                                                         \
  "  mov .Lrec_" #sym "(%rip), %r11\n"                                          \
  "  jmp *(%r11)\n"                                                             \
  ".pushsection .data\n"                                                        \
  ".balign 8\n"                                                                 \
  ".globl " #sym "\n"                                                           \
  ".hidden " #sym "\n"                                                          \
  ".type " #sym ", @object\n"                                                   \
  ".size " #sym ", 8\n"                                                         \
  #sym ": .quad .Ltramp_" #sym "\n"                                             \
  ".popsection\n"                                                               \
  RESIN_OD_RECORD(lib, sym, 1, ".Lrec_" #sym " + 32")

// Entered with the record in r11 and the stack as the caller's call left it.
// Saves every register that can carry an argument (al counts the vector
// registers of a variadic call, r10 is the static chain), keeps the stack
// aligned for the call into C, and jumps to the resolved code with all of them
// restored, so the resolved function returns straight to the caller.
asm(".text\n"
    ".balign 16\n"
    ".type resin_on_demand_enter, @function\n"
    "resin_on_demand_enter:\n"
    "  push %rdi\n  push %rsi\n  push %rdx\n  push %rcx\n"
    "  push %r8\n  push %r9\n  push %rax\n  push %r10\n"
    "  sub $136, %rsp\n"
    "  movdqu %xmm0, 0(%rsp)\n  movdqu %xmm1, 16(%rsp)\n  movdqu %xmm2, 32(%rsp)\n  movdqu %xmm3, 48(%rsp)\n"
    "  movdqu %xmm4, 64(%rsp)\n  movdqu %xmm5, 80(%rsp)\n  movdqu %xmm6, 96(%rsp)\n  movdqu %xmm7, 112(%rsp)\n"
    "  mov %r11, %rdi\n"
    "  call resin_on_demand_resolve\n"
    "  mov %rax, %r11\n"
    "  movdqu 0(%rsp), %xmm0\n  movdqu 16(%rsp), %xmm1\n  movdqu 32(%rsp), %xmm2\n  movdqu 48(%rsp), %xmm3\n"
    "  movdqu 64(%rsp), %xmm4\n  movdqu 80(%rsp), %xmm5\n  movdqu 96(%rsp), %xmm6\n  movdqu 112(%rsp), %xmm7\n"
    "  add $136, %rsp\n"
    "  pop %r10\n  pop %rax\n  pop %r9\n  pop %r8\n"
    "  pop %rcx\n  pop %rdx\n  pop %rsi\n  pop %rdi\n"
    "  jmp *%r11\n"
    ".size resin_on_demand_enter, . - resin_on_demand_enter\n"
#include "tools/support/on_demand/on_demand_symbols.inc"
);

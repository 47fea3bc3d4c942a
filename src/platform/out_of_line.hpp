#pragma once

// Why a function is never inlined: one of two reasons, each by its name.
//
// One copy of the code, not one at every call: the function is called in
// many places (or made for many types) and its body is larger than a call,
// which the DOS build's 64 KiB of code cannot spare.
#define KAVUSERS_OUT_OF_LINE [[gnu::noinline]]

// Its frame must not stand beside its caller's on the DOS stack: inlined,
// its locals would stay in the caller's frame for as long as the caller
// runs, under everything the caller calls after it.
#define KAVUSERS_OWN_FRAME [[gnu::noinline]]

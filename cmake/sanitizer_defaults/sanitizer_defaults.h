// Runtime options every sanitized program of this build starts with; an
// ASAN_OPTIONS in the environment still overrides any of them.
#pragma once

// The use-after-free quarantine holds 32 MB of freed blocks (the runtime's
// own default is 256 MB) before it hands them out again. A test program
// that frees a lot otherwise keeps a quarter of a gigabyte of fresh pages,
// and every one of them costs a page fault; a read of memory freed during
// the last 32 MB of frees is still caught.
// A failed UndefinedBehaviorSanitizer check stops the program with an
// illegal instruction: AddressSanitizer reports it, with the stack of the
// function that failed it.
#define TIVRA_ASAN_DEFAULT_OPTIONS "quarantine_size_mb=32:thread_local_quarantine_size_kb=256:handle_sigill=1"

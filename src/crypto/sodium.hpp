#pragma once
// libsodium must be initialised once before its first use; every entry
// point of this module calls this (cheap after the first time).
namespace crypto {
void ensure_sodium();
}

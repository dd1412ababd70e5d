#pragma once

#include <string>

// A byte-wise autokey stream cipher. The state starts as Key and after each
// byte becomes (enciphered byte + state) * Multiplier + Increment, modulo 2^32;
// each byte is XORed with bits 8 to 15 of the state. Decrypt undoes Encrypt
// and Encrypt undoes Decrypt, given the same four integers.
//
// The result holds the first Count bytes of Source, processed; a Count above
// the length of Source is cut to that length, and a Count of 0 or below gives
// the empty text.
std::string Encrypt(const std::string& Source, int Count, int Key, int Multiplier, int Increment);
std::string Decrypt(const std::string& Source, int Count, int Key, int Multiplier, int Increment);

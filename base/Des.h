#pragma once
// Two-key Triple-DES in ECB mode (each block E(K1), D(K2), E(K1)) for the values kept in settings
// files. Keys are 16 bytes: K1 then K2.
#include <cstddef>
#include <vector>

class CDes {
public:
    virtual ~CDes() = default;

    // Appends 0x80 and zeros up to the next multiple of 8 (always at least the 0x80) and enciphers
    // every block; the output holds the padded length. False when the cipher is unavailable.
    bool EncryptEcb3(std::vector<unsigned char>& output, const unsigned char* key16, const unsigned char* input,
                     std::size_t length);
    // Deciphers the whole 8-byte blocks of the input; trailing bytes are dropped.
    bool DecryptEcb3(std::vector<unsigned char>& output, const unsigned char* key16, const unsigned char* input,
                     std::size_t length);

private:
    bool Run(bool encrypt, std::vector<unsigned char>& output, const unsigned char* key16, const unsigned char* input,
             std::size_t length);
};

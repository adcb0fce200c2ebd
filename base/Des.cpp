/*
 * Runs whole 8-byte blocks through OpenSSL's two-key Triple-DES, with the padding done here and
 * not by the library. Both public methods bring the length to a multiple of 8 before calling Run.
 */
#include "base/Des.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

bool CDes::Run(bool encrypt, std::vector<unsigned char>& output, const unsigned char* key16,
               const unsigned char* input, std::size_t length) {
    // This overwrites output before input is read, so for decryption input must not point into
    // output; encryption reads from its own padded copy.
    output.assign(length, 0);
    if (length == 0) return true;
    if (length > INT_MAX) return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int n = 0, tail = 0;
    // ECB takes no IV, hence the second null.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_des_ede_ecb(), nullptr, key16, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), output.data(), &n, input, static_cast<int>(length)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), output.data() + n, &tail) != 1) {
        output.clear();
        return false;
    }
    output.resize(static_cast<std::size_t>(n + tail));
    return true;
}

bool CDes::EncryptEcb3(std::vector<unsigned char>& output, const unsigned char* key16, const unsigned char* input,
                       std::size_t length) {
    // 5 bytes become 8 and 8 become 16, since the marker is added even to full blocks.
    std::vector<unsigned char> padded(input, input + length);
    padded.push_back(0x80);
    while (padded.size() % 8) padded.push_back(0);
    return Run(true, output, key16, padded.data(), padded.size());
}

bool CDes::DecryptEcb3(std::vector<unsigned char>& output, const unsigned char* key16, const unsigned char* input,
                       std::size_t length) {
    // 20 bytes of input give 16 of output. The 0x80 and zeros stay in it for the caller to strip.
    return Run(false, output, key16, input, length - length % 8);
}

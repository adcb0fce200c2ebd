#pragma once
// A big file of deterministic noise for the benchmarks that move or read files: `size` bytes (a
// multiple of 4), written 1 MiB at a time.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

inline void WriteNoiseFile(const std::string& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint32_t> block(1 << 18);
    std::uint32_t seed = 12345;
    for (std::uint64_t written = 0; written < size; written += block.size() * 4) {
        for (auto& word : block) word = seed = seed * 1664525u + 1013904223u;
        const std::uint64_t bytes = std::min<std::uint64_t>(block.size() * 4, size - written);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
    }
}

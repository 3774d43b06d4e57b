// Throughput and output ratio of the PalmDOC record compressor and decompressor, record by record
// as the passes use them (4 KB records), on English text and on incompressible bytes. The rows
// named Before run the earlier code (the test-only reference copy) for comparison.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "doc_compress.h"
#include "doc_compress_reference.h"
#include "doc_image.h"
#include "testing/english_text.h"

namespace {

// Built once by the function-local static on its first call and shared by every row; that first
// call comes before a timing loop, so building it is never timed.
const std::vector<BYTE>& EnglishText() {
    static const std::vector<BYTE> text = [] {
        const std::string s = doc_testing::MakeEnglishText(4 << 20, 2024, "\n");
        return std::vector<BYTE>(s.begin(), s.end());
    }();
    return text;
}

const std::vector<BYTE>& RandomBytes() {
    static const std::vector<BYTE> bytes = [] {
        // A fixed seed, so every run and every row sees the same bytes.
        std::mt19937 rng(77);
        std::vector<BYTE> b(4 << 20);
        // The cast keeps only the low byte of each draw.
        for (BYTE& x : b) x = static_cast<BYTE>(rng());
        return b;
    }();
    return bytes;
}

// The random bytes with every 0x00 made 0x01: a 0x00 ends a decoded record, so a text that
// decodes in full has none.
const std::vector<BYTE>& RandomBytesWithoutZero() {
    static const std::vector<BYTE> bytes = [] {
        // A copy, so RandomBytes keeps its zeros for the compression rows.
        std::vector<BYTE> b = RandomBytes();
        for (BYTE& x : b) x = x == 0 ? 1 : x;
        return b;
    }();
    return bytes;
}

// Compress is a template argument, so the current compressor and both reference ones run through
// one loop; it takes the input, its length and the output buffer, and returns the bytes written.
template <DWORD (*Compress)(const BYTE*, DWORD, BYTE*)>
void CompressRecords(benchmark::State& state, const std::vector<BYTE>& input, size_t limit) {
    // limit caps the input; for example, 256 << 10 is 262,144 bytes, which is 64 records of 4096
    // bytes.
    const size_t length = std::min(limit, input.size());
    // One output buffer serves every record: no slice is longer than kDocTextRecordSize, so the
    // bound for that size covers each one, and each call writes from the buffer's start.
    std::vector<BYTE> out(DocCompressBound(kDocTextRecordSize));
    size_t written = 0;
    for (auto _ : state) {
        // Reset on each pass, so written holds one pass's total and the ratio below is compressed
        // bytes over input bytes.
        written = 0;
        for (size_t at = 0; at < length; at += kDocTextRecordSize) {
            // The last slice may be shorter: 10,000 bytes in 4096-byte records gives slices of
            // 4096, 4096 and 1808.
            const DWORD slice = static_cast<DWORD>(std::min<size_t>(kDocTextRecordSize, length - at));
            written += Compress(input.data() + at, slice, out.data());
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts input bytes, not compressed ones.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
    state.counters["ratio"] = static_cast<double>(written) / static_cast<double>(length);
}

void BM_Compress_English(benchmark::State& s) {
    CompressRecords<CompressDocRecord>(s, EnglishText(), 4 << 20);
}
void BM_Compress_Random(benchmark::State& s) {
    CompressRecords<CompressDocRecord>(s, RandomBytes(), 4 << 20);
}
void BM_CompressBefore_English(benchmark::State& s) {
    CompressRecords<doc_reference::CompressIndexed>(s, EnglishText(), 4 << 20);
}
void BM_CompressBefore_Random(benchmark::State& s) {
    CompressRecords<doc_reference::CompressIndexed>(s, RandomBytes(), 4 << 20);
}
// The plain window search, on less input since it is far slower.
void BM_CompressPlainSearch_English(benchmark::State& s) {
    CompressRecords<doc_reference::CompressPlainSearch>(s, EnglishText(), 256 << 10);
}
void BM_CompressPlainSearch_Random(benchmark::State& s) {
    CompressRecords<doc_reference::CompressPlainSearch>(s, RandomBytes(), 256 << 10);
}

// CompressDocRecord compresses the records once, before timing, so every decompressor reads the
// same records and only decoding is timed.
template <BOOL (*Decompress)(const BYTE*, DWORD, BYTE*, DWORD*)>
void DecompressRecords(benchmark::State& state, const std::vector<BYTE>& input) {
    std::vector<std::vector<BYTE>> records;
    for (size_t at = 0; at < input.size(); at += kDocTextRecordSize) {
        const DWORD slice = static_cast<DWORD>(std::min<size_t>(kDocTextRecordSize, input.size() - at));
        std::vector<BYTE> r(DocCompressBound(slice));
        // Shrinks each record to the length actually written, so the decompressor gets exactly the
        // compressed bytes.
        r.resize(CompressDocRecord(input.data() + at, slice, r.data()));
        records.push_back(std::move(r));
    }
    std::vector<BYTE> out(kDocTextRecordSize);
    size_t produced = 0;
    for (auto _ : state) {
        produced = 0;
        for (const auto& r : records) {
            // size goes in as the room in out and is read back as the bytes produced, which are
            // added to produced.
            DWORD size = kDocTextRecordSize;
            if (!Decompress(r.data(), static_cast<DWORD>(r.size()), out.data(), &size))
                state.SkipWithError("failed");
            produced += size;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // produced comes from the last pass only and must equal the input length; a record that
    // decodes short, as one holding a 0x00 would, fails this check.
    if (produced != input.size()) state.SkipWithError("wrong size");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_Decompress_English(benchmark::State& s) {
    DecompressRecords<DecompressDocRecord>(s, EnglishText());
}
void BM_Decompress_Random(benchmark::State& s) {
    DecompressRecords<DecompressDocRecord>(s, RandomBytesWithoutZero());
}
void BM_DecompressBefore_English(benchmark::State& s) {
    DecompressRecords<doc_reference::Decompress>(s, EnglishText());
}
void BM_DecompressBefore_Random(benchmark::State& s) {
    DecompressRecords<doc_reference::Decompress>(s, RandomBytesWithoutZero());
}

}  // namespace

BENCHMARK(BM_Compress_English)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress_Random)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressBefore_English)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressBefore_Random)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressPlainSearch_English)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressPlainSearch_Random)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress_English)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress_Random)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressBefore_English)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressBefore_Random)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

#include "velto/tensor/safetensors.h"

#include "velto/platform/error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vt = velto::tensor;
namespace fs = std::filesystem;
using velto::platform::PlatformException;

namespace {

std::vector<std::byte> image(const std::string& header, std::size_t data_bytes, std::uint64_t declared = ~0ull) {
    const std::uint64_t n = declared == ~0ull ? header.size() : declared;
    std::vector<std::byte> out(8 + header.size() + data_bytes, std::byte{0});
    for (int i = 0; i < 8; ++i) out[std::size_t(i)] = std::byte((n >> (8 * i)) & 0xff);
    std::memcpy(out.data() + 8, header.data(), header.size());
    return out;
}

fs::path temp_file(const std::string& name) {
    return fs::temp_directory_path() / ("velto_st_" + std::to_string(::getpid()) + name);
}

}  // namespace

TEST(Safetensors, WritesAndReadsBackEveryDtype) {
    const fs::path p = temp_file("rt.safetensors");
    std::vector<vt::TensorData> ts;
    ts.push_back({"a", vt::DType::F32, {2, 3}, std::vector<std::byte>(24, std::byte{1})});
    ts.push_back({"b", vt::DType::BF16, {4}, std::vector<std::byte>(8, std::byte{2})});
    ts.push_back({"c", vt::DType::U32, {1, 2}, std::vector<std::byte>(8, std::byte{3})});
    ts.push_back({"d", vt::DType::F16, {0}, {}});
    vt::write_safetensors(p, ts);
    auto f = vt::SafetensorsFile::open(p);
    fs::remove(p);  // the mapping outlives the directory entry
    ASSERT_EQ(f->tensors().size(), 4u);
    EXPECT_EQ(f->metadata().at("format"), "mlx");
    const auto& a = f->at("a");
    EXPECT_EQ(a.dtype, vt::DType::F32);
    EXPECT_EQ(a.shape, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(a.numel(), 6u);
    EXPECT_EQ(std::to_integer<int>(f->at("c").data[7]), 3);
    EXPECT_EQ(f->at("b").nbytes, 8u);
    EXPECT_EQ(f->at("d").nbytes, 0u);
    EXPECT_EQ(f->find("zz"), nullptr);
    EXPECT_THROW(f->at("zz"), PlatformException);
}

// A writer that does not pad its header (MLX's) leaves the data at any offset:
// every view still comes out aligned to its element size with the same bytes,
// from a mapped file, a file read into memory and memory.
TEST(Safetensors, DataAtAnyOffsetReadsAligned) {
    const float f32[3] = {1.5f, -2.0f, 3.25f};
    const std::uint32_t u32[2] = {0xDEADBEEFu, 7u};
    const std::uint16_t bf16[3] = {vt::f32_to_bf16(1.0f), vt::f32_to_bf16(-0.5f), vt::f32_to_bf16(8.0f)};
    const std::string header = R"({"__metadata__":{"format":"mlx"},)"
                               R"("a":{"dtype":"F32","shape":[3],"data_offsets":[0,12]},)"
                               R"("b":{"dtype":"U32","shape":[2],"data_offsets":[12,20]},)"
                               R"("c":{"dtype":"BF16","shape":[3],"data_offsets":[20,26]},)"
                               R"("e":{"dtype":"F32","shape":[0],"data_offsets":[26,26]}})";
    for (std::size_t past = 0; past < 4; ++past) {
        SCOPED_TRACE("header length " + std::to_string(past) + " past a multiple of 4");
        std::string h = header;
        while (h.size() % 4 != past) h.push_back(' ');
        auto bytes = image(h, 26);
        std::byte* data = bytes.data() + 8 + h.size();
        std::memcpy(data, f32, 12);
        std::memcpy(data + 12, u32, 8);
        std::memcpy(data + 20, bf16, 6);
        const fs::path p = temp_file("offset.safetensors");
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const auto read = vt::SafetensorsFile::open(p, vt::SafetensorsFile::Residency::huge_pages);
        // Read in, the data region lands aligned: the tensors stay in place, one after another.
        EXPECT_EQ(read->at("b").data, read->at("a").data + 12);
        EXPECT_EQ(read->at("c").data, read->at("a").data + 20);
        for (const auto& f : {vt::SafetensorsFile::open(p), read, vt::SafetensorsFile::from_memory(bytes)}) {
            for (const auto& [name, t] : f->tensors())
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t.data) % vt::dtype_size(t.dtype), 0u) << name;
            EXPECT_EQ(std::memcmp(f->at("a").data, f32, 12), 0);
            EXPECT_EQ(std::memcmp(f->at("b").data, u32, 8), 0);
            EXPECT_EQ(std::memcmp(f->at("c").data, bf16, 6), 0);
            EXPECT_EQ(f->metadata().at("format"), "mlx");
        }
        fs::remove(p);
    }
}

TEST(Safetensors, RejectsHostileHeaders) {
    struct Case {
        const char* what;
        std::string header;
        std::size_t data;
        std::uint64_t declared = ~0ull;
        const char* message;
    };
    const std::string ok = R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    const Case cases[] = {
        {"huge header length", ok, 8, 1ull << 40, "too large"},
        {"header past end", ok, 0, ok.size() + 100, "past the end"},
        {"not json", "{\"t\":", 0, ~0ull, "not valid JSON"},
        {"not an object", "[1,2]", 0, ~0ull, "not a JSON object"},
        {"data truncated", ok, 4, ~0ull, "outside the file"},
        {"wrong dtype size", R"({"t":{"dtype":"BF16","shape":[2],"data_offsets":[0,8]}})", 8, ~0ull, "does not match"},
        {"unsupported dtype", R"({"t":{"dtype":"I64","shape":[1],"data_offsets":[0,8]}})", 8, ~0ull,
         "unsupported dtype"},
        {"negative dim", R"({"t":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", 8, ~0ull, "non-negative"},
        {"reversed offsets", R"({"t":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 8, ~0ull, "wrong order"},
        {"overflowing shape", R"({"t":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,8]}})", 8,
         ~0ull, "overflows"},
        {"missing offsets", R"({"t":{"dtype":"F32","shape":[2]}})", 8, ~0ull, "data_offsets"},
        {"overlap",
         R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})",
         12, ~0ull, "overlap"},
        {"bad metadata", R"({"__metadata__":{"format":1}})", 0, ~0ull, "__metadata__"},
        // The header is a JSON object from its first byte; the data offsets
        // cover the data exactly, without gaps or overlap.
        {"space before the header", " " + ok, 8, ~0ull, "header does not start with '{'"},
        {"gap before the first tensor", R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})", 12, ~0ull,
         "bytes 0 to 4 of the data belong to no tensor (a gap before tensor 't')"},
        {"gap between tensors",
         R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[12,20]}})",
         20, ~0ull, "bytes 8 to 12 of the data belong to no tensor (a gap before tensor 'b')"},
        {"bytes after the last tensor", ok, 12, ~0ull,
         "bytes 8 to 12 of the data belong to no tensor (after the last tensor)"},
        {"data without tensors", R"({"__metadata__":{"format":"mlx"}})", 4, ~0ull,
         "bytes 0 to 4 of the data belong to no tensor (there are no tensors)"},
        {"one range twice",
         R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"U32","shape":[2],"data_offsets":[0,8]}})",
         8, ~0ull, "tensors 'a' and 'b' overlap in the data"},
        {"empty tensor inside another",
         R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"e":{"dtype":"F32","shape":[0],"data_offsets":[4,4]}})",
         8, ~0ull, "tensors 'a' and 'e' overlap in the data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = image(c.header, c.data, c.declared);
        try {
            vt::SafetensorsFile::from_memory(bytes, "x.safetensors");
            ADD_FAILURE() << "accepted";
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.error().domain, velto::platform::domain::runtime);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("x.safetensors"), std::string::npos);
        }
    }
}

// Exact cover is what matters, not the header's order: tensors listed out of
// order, empty ones at either end, spaces after the header's JSON.
TEST(Safetensors, AcceptsDataCoveredExactlyInAnyHeaderOrder) {
    const std::string header = R"({"b":{"dtype":"U32","shape":[2],"data_offsets":[8,16]},)"
                               R"("z":{"dtype":"F32","shape":[0],"data_offsets":[16,16]},)"
                               R"("a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                               R"("e":{"dtype":"BF16","shape":[0],"data_offsets":[0,0]},)"
                               R"("__metadata__":{"format":"mlx"}}   )";
    const auto bytes = image(header, 16);
    const auto f = vt::SafetensorsFile::from_memory(bytes);
    EXPECT_EQ(f->tensors().size(), 4u);
    EXPECT_EQ(f->at("b").data, f->at("a").data + 8);
}

TEST(Safetensors, TruncatedAndMissingFilesFailCleanly) {
    for (const auto how : {vt::SafetensorsFile::Residency::mapped, vt::SafetensorsFile::Residency::huge_pages}) {
        SCOPED_TRACE(int(how));
        const fs::path p = temp_file("trunc.safetensors");
        vt::write_safetensors(p, {{"w", vt::DType::F32, {64}, std::vector<std::byte>(256)}});
        fs::resize_file(p, fs::file_size(p) - 1);
        EXPECT_THROW(vt::SafetensorsFile::open(p, how), PlatformException);
        fs::resize_file(p, 5);
        EXPECT_THROW(vt::SafetensorsFile::open(p, how), PlatformException);
        fs::resize_file(p, 0);
        EXPECT_THROW(vt::SafetensorsFile::open(p, how), PlatformException);
        fs::remove(p);
        try {
            vt::SafetensorsFile::open(p, how);
            ADD_FAILURE();
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.error().domain, velto::platform::domain::posix);
            EXPECT_EQ(e.error().code, ENOENT);
        }
    }
}

// A file read in over several threads (one over 128 MB is shared out) holds
// the file's bytes, and does not depend on the file afterwards.
TEST(Safetensors, FileReadIntoMemoryHoldsItsBytes) {
    const fs::path p = temp_file("big.safetensors");
    std::vector<std::byte> w(std::size_t(136) << 20);
    for (std::size_t i = 0; i < w.size(); i += 4093) w[i] = std::byte(i / 4093 * 37 % 251 + 1);
    vt::write_safetensors(p, {{"w", vt::DType::U32, {std::int64_t(w.size() / 4)}, w}});
    const auto f = vt::SafetensorsFile::open(p, vt::SafetensorsFile::Residency::huge_pages);
    fs::remove(p);
    const auto& t = f->at("w");
    ASSERT_EQ(t.nbytes, w.size());
    EXPECT_EQ(std::memcmp(t.data, w.data(), w.size()), 0);
}

TEST(Dtype, ConversionsRoundTrip) {
    const float values[] = {0.0f,           -0.0f,          1.0f,          -2.5f,    65504.0f,
                            6.1035156e-05f, 5.9604645e-08f, 0.0009765625f, 3.140625f};
    for (float v : values) {
        SCOPED_TRACE(v);
        EXPECT_EQ(vt::f16_to_f32(vt::f32_to_f16(v)), v);
        const float b = vt::bf16_to_f32(vt::f32_to_bf16(v));
        EXPECT_NEAR(b, v, std::fabs(v) / 128.0f);
    }
    EXPECT_EQ(vt::f32_to_bf16(1.00390625f), 0x3f80);  // ties to even
    EXPECT_EQ(vt::f32_to_bf16(1.01171875f), 0x3f82);
    EXPECT_TRUE(std::isinf(vt::f16_to_f32(vt::f32_to_f16(1e6f))));
    EXPECT_EQ(vt::dtype_from_name("BF16"), vt::DType::BF16);
    EXPECT_FALSE(vt::dtype_from_name("bf16"));
}

// Every type's NaN and infinities are found wherever they are, past the first
// chunk too; the largest finite values and subnormals are not.
TEST(Dtype, FiniteCheckFindsNaNAndInfinityAnywhere) {
    const float specials[] = {NAN, -NAN, INFINITY, -INFINITY};
    for (const vt::DType t : {vt::DType::BF16, vt::DType::F16, vt::DType::F32}) {
        SCOPED_TRACE(std::string(vt::dtype_name(t)));
        const std::size_t n = 10000;
        std::vector<std::byte> data(n * vt::dtype_size(t));
        auto put = [&](std::size_t i, float v) {
            if (t == vt::DType::F32) std::memcpy(data.data() + 4 * i, &v, 4);
            const std::uint16_t h = t == vt::DType::BF16 ? vt::f32_to_bf16(v) : vt::f32_to_f16(v);
            if (t != vt::DType::F32) std::memcpy(data.data() + 2 * i, &h, 2);
        };
        const float largest = t == vt::DType::F16 ? 65504.0f : 3.3e38f, tiny = t == vt::DType::F16 ? 6e-8f : 1e-40f;
        const float fine[] = {largest, -largest, tiny, 0.0f};
        for (std::size_t i = 0; i < n; ++i) put(i, fine[i % 4]);
        EXPECT_TRUE(vt::all_finite(t, data.data(), n));
        for (const float v : specials)
            for (const std::size_t at : {std::size_t{0}, std::size_t{4097}, n - 1}) {
                std::vector<std::byte> saved = data;
                put(at, v);
                EXPECT_FALSE(vt::all_finite(t, data.data(), n)) << v << " at " << at;
                EXPECT_TRUE(vt::all_finite(t, data.data(), at)) << "before " << at;
                data = saved;
            }
    }
    EXPECT_TRUE(vt::all_finite(vt::DType::U32, std::vector<std::uint32_t>(4, 0xffffffffu).data(), 4));
}

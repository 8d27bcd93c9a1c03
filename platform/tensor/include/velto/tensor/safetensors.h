// Read-only, memory-mapped safetensors files. Every header field, offset and
// shape is checked against the file before a view is handed out, so a
// truncated or hostile file fails with a runtime-domain error instead of
// reading outside the mapping. The mapping lives as long as any holder of the
// file, so weights keep working even if the file is deleted meanwhile.
// Every view's data is aligned to its element size: a tensor the file stores
// off that alignment (a header length not a multiple of 4, as MLX's writer
// leaves it) is copied into aligned memory at load.
#pragma once

#include "velto/tensor/dtype.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::tensor {

// A tensor inside a mapped file: row-major, little-endian, not owned.
struct TensorView {
    std::string name;
    DType dtype = DType::F32;
    std::vector<std::int64_t> shape;
    const std::byte* data = nullptr;
    std::size_t nbytes = 0;

    std::size_t rank() const { return shape.size(); }
    std::int64_t dim(std::size_t i) const { return shape.at(i); }
    std::size_t numel() const { return dtype_size(dtype) ? nbytes / dtype_size(dtype) : 0; }
};

// Largest header accepted; real headers are well under a megabyte.
inline constexpr std::uint64_t max_safetensors_header = 100u * 1024u * 1024u;

class SafetensorsFile {
public:
    // How the file's bytes are held. `mapped` shares the page cache's pages.
    // `huge_pages` reads the file into memory of the process's own on 2 MB
    // pages where the system grants them: a matrix-vector product streams a
    // tenth faster from them (prefetching stops at each 4 kB page, and fewer
    // TLB misses), for weights read whole for every token.
    enum class Residency { mapped, huge_pages };

    // Maps or reads the file, and validates it. Throws velto::platform::PlatformException
    // (domain runtime, or posix when the file cannot be opened or read).
    static std::shared_ptr<const SafetensorsFile> open(const std::filesystem::path& path,
                                                       Residency residency = Residency::mapped);

    // Validates a complete file image held in memory (the caller keeps it alive).
    static std::shared_ptr<const SafetensorsFile> from_memory(std::span<const std::byte> bytes,
                                                              std::string label = "<memory>");

    ~SafetensorsFile();
    SafetensorsFile(const SafetensorsFile&) = delete;
    SafetensorsFile& operator=(const SafetensorsFile&) = delete;

    const std::string& label() const { return label_; }
    const std::map<std::string, TensorView, std::less<>>& tensors() const { return tensors_; }
    const std::map<std::string, std::string, std::less<>>& metadata() const { return metadata_; }
    const TensorView* find(std::string_view name) const;
    // Throws a runtime-domain error naming the file when absent.
    const TensorView& at(std::string_view name) const;

private:
    SafetensorsFile() = default;
    void parse(std::span<const std::byte> bytes);
    void align_views();

    static constexpr std::size_t copy_alignment = 64;
    struct FreeAligned {
        void operator()(std::byte* p) const;
    };

    std::string label_;
    void* map_ = nullptr;
    std::size_t map_size_ = 0;
    std::unique_ptr<std::byte[], FreeAligned> copies_;  // the misaligned tensors, aligned
    std::map<std::string, TensorView, std::less<>> tensors_;
    std::map<std::string, std::string, std::less<>> metadata_;
};

class ThreadPool;

// The first of `tensors` that holds NaN or infinity, all of them checked in
// parallel on `pool`; nullptr when every value is finite.
const TensorView* first_not_finite(std::span<const TensorView* const> tensors, ThreadPool& pool);

// Serialises tensors into the safetensors format (used by tests, tools and
// benchmarks that generate model files).
struct TensorData {
    std::string name;
    DType dtype = DType::F32;
    std::vector<std::int64_t> shape;
    std::vector<std::byte> bytes;
};
void write_safetensors(const std::filesystem::path& path, const std::vector<TensorData>& tensors,
                       const std::map<std::string, std::string>& metadata = {{"format", "mlx"}});

// The same with each tensor's bytes produced on demand, one tensor at a time
// (for files larger than what should be held in memory at once).
struct TensorSource {
    std::string name;
    DType dtype = DType::F32;
    std::vector<std::int64_t> shape;
    std::function<void(std::byte* out, std::size_t nbytes)> fill;
};
void write_safetensors(const std::filesystem::path& path, const std::vector<TensorSource>& tensors,
                       const std::map<std::string, std::string>& metadata = {{"format", "mlx"}});

}  // namespace velto::tensor

#pragma once
// A growable array of trivially copyable records kept in an anonymous memory
// mapping. Growth uses mremap, which moves page-table entries instead of
// copying bytes, so growing a gigabyte array never holds two copies of it and
// reserved but untouched capacity costs no resident memory. Mappings of 2 MiB
// and more ask for transparent huge pages: filling them then takes one page
// fault per 2 MiB instead of one per 4 KiB.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace duvi {

template <class T>
class MappedVector {
    static_assert(std::is_trivially_copyable_v<T>, "MappedVector holds plain records only");

public:
    MappedVector() = default;
    ~MappedVector() { release(); }

    MappedVector(const MappedVector& other) { *this = other; }
    MappedVector& operator=(const MappedVector& other) {
        if (this == &other) return *this;
        clear();
        reserve(other.size_);
        if (other.size_ > 0) std::memcpy(data_, other.data_, other.size_ * sizeof(T));
        size_ = other.size_;
        highWater_ = std::max(highWater_, size_);
        return *this;
    }
    MappedVector(MappedVector&& other) noexcept { swap(other); }
    MappedVector& operator=(MappedVector&& other) noexcept {
        if (this != &other) {
            release();
            swap(other);
        }
        return *this;
    }

    void swap(MappedVector& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(mappedBytes_, other.mappedBytes_);
        std::swap(highWater_, other.highWater_);
    }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& back() { return data_[size_ - 1]; }

    /// Makes room for at least `count` elements. Throws std::bad_alloc when the
    /// mapping cannot be made or grown.
    void reserve(std::size_t count) {
        if (count <= capacity_) return;
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::size_t bytes = count * sizeof(T);
        bytes = (bytes + page - 1) / page * page;
        void* mapped;
        if (data_ == nullptr) {
            mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        } else {
            mapped = ::mremap(data_, mappedBytes_, bytes, MREMAP_MAYMOVE);
        }
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        if (bytes >= hugePageBytes) (void)::madvise(mapped, bytes, MADV_HUGEPAGE);
        data_ = static_cast<T*>(mapped);
        mappedBytes_ = bytes;
        capacity_ = bytes / sizeof(T);
    }

    void push_back(const T& value) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = value;
        if (size_ > highWater_) highWater_ = size_;
    }

    /// Appends `count` elements copied from `values`.
    void append(const T* values, std::size_t count) {
        if (count == 0) return;
        if (size_ + count > capacity_) grow(size_ + count);
        std::memcpy(data_ + size_, values, count * sizeof(T));
        size_ += count;
        if (size_ > highWater_) highWater_ = size_;
    }

    void clear() { size_ = 0; }

    /// Counts the next `count` elements as used without writing them and
    /// returns the index of the first; the caller fills them in afterwards.
    /// The room must already be reserved, so the storage does not move.
    std::size_t claim(std::size_t count) {
        const std::size_t first = size_;
        if (first + count > capacity_) throw std::bad_alloc();
        size_ += count;
        if (size_ > highWater_) highWater_ = size_;
        return first;
    }

    /// Sets the element count. Elements that come into use again after a
    /// shrink are zeroed; never-used capacity is already zero (fresh anonymous
    /// pages), so growing into it touches no memory.
    void resize(std::size_t count) {
        if (count > capacity_) reserve(count);
        if (count > size_) {
            const std::size_t dirtyEnd = std::min(count, highWater_);
            if (dirtyEnd > size_) std::memset(static_cast<void*>(data_ + size_), 0, (dirtyEnd - size_) * sizeof(T));
        }
        size_ = count;
        highWater_ = std::max(highWater_, size_);
    }

private:
    static constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

    void grow(std::size_t needed) { reserve(std::max(needed, capacity_ < 1024 ? std::size_t(1024) : capacity_ * 2)); }

    void release() {
        if (data_ != nullptr) ::munmap(data_, mappedBytes_);
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
        mappedBytes_ = 0;
        highWater_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t mappedBytes_ = 0;
    std::size_t highWater_ = 0; ///< elements ever written; beyond it the pages are still zero
};

} // namespace duvi

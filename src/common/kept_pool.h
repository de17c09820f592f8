#pragma once

// Memory kept from one page call to the next. An update piece is several megabytes; a fresh
// buffer or JSON reader of that size for every piece would be allocated and faulted in page by
// page each time, so the last ones are kept. One that grew for a body far larger than the
// panel's pieces is let go instead: it is not worth its memory until the next call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace velmo {

// The largest capacity that is kept between calls.
inline constexpr std::size_t kKeptCapacityLimit = std::size_t{64} << 20;

// A pool of reusable objects of a type with a capacity() in bytes. Each lease borrows its own
// object, so leases held side by side never share one; it goes back to the pool when the lease
// ends, unless it grew beyond kKeptCapacityLimit.
template <typename T> class KeptPool {
public:
    class Lease {
    public:
        Lease(KeptPool& pool, std::unique_ptr<T> item) : m_pool(&pool), m_item(std::move(item)) {}
        Lease(Lease&& other) noexcept
            : m_pool(other.m_pool), m_item(std::exchange(other.m_item, nullptr)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (m_item)
                m_pool->give(std::move(m_item));
        }
        T& operator*() const { return *m_item; }
        T* operator->() const { return m_item.get(); }

    private:
        KeptPool* m_pool;
        std::unique_ptr<T> m_item;
    };

    Lease take() {
        if (m_free.empty())
            return Lease(*this, std::make_unique<T>());
        auto item = std::move(m_free.back());
        m_free.pop_back();
        return Lease(*this, std::move(item));
    }

private:
    void give(std::unique_ptr<T> item) {
        if (item->capacity() <= kKeptCapacityLimit)
            m_free.push_back(std::move(item));
    }

    std::vector<std::unique_ptr<T>> m_free;
};

// A byte buffer that is not cleared when it grows: its contents are always written before they
// are read, and clearing megabytes would cost as much as a good part of the work on them.
class ByteBuffer {
public:
    // Room for at least `size` bytes; the old contents are not kept.
    std::uint8_t* reserve(std::size_t size) {
        if (size > m_capacity) {
            m_data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            m_capacity = size;
        }
        return m_data.get();
    }
    std::uint8_t* data() const { return m_data.get(); }
    std::size_t capacity() const { return m_capacity; }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_capacity = 0;
};

} // namespace velmo

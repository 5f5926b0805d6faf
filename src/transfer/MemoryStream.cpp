#include <algorithm>
#include <cstring>
#include <limits>

#include "velkaro/Velkaro.h"

namespace Velkaro {

void MemoryStream::SetCapacity(std::size_t capacity) {
    if (capacity < data_.size()) {
        data_.resize(capacity);
        position_ = std::min(position_, capacity);
    }
    // Recorded, not reserved: the bytes are allocated when they are written.
    capacity_ = capacity;
}

void MemoryStream::Write(const void* data, std::size_t count) {
    if (count == 0) return;
    std::size_t end = position_ + count;
    if (end > data_.size()) data_.resize(end);  // a gap left by a seek past the end reads as zeros
    std::memcpy(data_.data() + position_, data, count);
    position_ = end;
    capacity_ = std::max(capacity_, data_.capacity());
}

std::size_t MemoryStream::Read(void* out, std::size_t count) {
    if (position_ >= data_.size()) return 0;
    std::size_t n = std::min(count, data_.size() - position_);
    std::memcpy(out, data_.data() + position_, n);
    position_ += n;
    return n;
}

std::size_t MemoryStream::Seek(std::int64_t offset, Origin origin) {
    std::int64_t base = 0;
    if (origin == Origin::Current) base = static_cast<std::int64_t>(position_);
    if (origin == Origin::End) base = static_cast<std::int64_t>(data_.size());
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
        throw std::out_of_range("seek outside the stream");
    position_ = static_cast<std::size_t>(base + offset);
    return position_;
}

}  // namespace Velkaro

#include "platform/file_copy.h"

namespace velorum::platform {

ChunkCopy::ChunkCopy(ChunkCopy&& other) noexcept
    : from_(other.from_), to_(other.to_), source_length_(other.source_length_) {
  other.from_ = other.to_ = -1;
}

ChunkCopy::~ChunkCopy() { (void)close(); }

TargetView::TargetView(TargetView&& other) noexcept
    : mapping_(other.mapping_), mapped_(other.mapped_), data_(other.data_), length_(other.length_) {
  other.mapping_ = nullptr;
}

}  // namespace velorum::platform

#pragma once
// Joins whole-buffer deflate streams into one stream.
//
// A whole-buffer compressor ends its output with a final block, somewhere
// inside the last byte. To let another stream follow, the final block is
// found by walking the blocks (their Huffman codes are read, nothing is
// decompressed), its final bit cleared, and an empty stored block appended,
// which ends on a byte boundary as zlib's sync flush does. A stream of one
// block from a compressor that pads with zero bits needs no walk: its end is
// its end-of-block code, found back from its last byte.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace bm::media {

// The bit offsets (least significant bit first) of the last block's header
// and of the end of the stream; none when the data is not one complete,
// well-formed deflate stream of at most `size` bytes.
struct DeflateEnd {
  size_t final_header_bit = 0;
  size_t end_bit = 0;
};
std::optional<DeflateEnd> find_deflate_end(const uint8_t* data, size_t size);

// The end bit of a stream that is one final dynamic block whose last byte is
// padded with zero bits, found back from that byte without walking the codes;
// none when the stream is not such a block or its end cannot be told so.
std::optional<size_t> find_single_block_end(const uint8_t* data, size_t size);

// Makes the stream in data[0..size) non-final and byte-aligned so another
// stream may follow it; `data` has room for kJoinExtraBytes more. Returns the
// new size, or none when the stream is not well formed.
constexpr size_t kJoinExtraBytes = 5;
std::optional<size_t> end_on_byte_boundary(uint8_t* data, size_t size);

// The same for a stream whose last byte is padded with zero bits (libdeflate
// and zlib pad so): one dynamic block has its end found by
// find_single_block_end, its codes taken as well formed; any other stream is
// walked as above.
std::optional<size_t> end_zero_padded_on_byte_boundary(uint8_t* data, size_t size);

}  // namespace bm::media

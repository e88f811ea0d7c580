// Bytes in, whole frames out: the receive buffer of one connection and the
// rules that cut frames from the byte stream.
//
// A frame is taken once it is whole and its CRC is good. Everything else is
// skipped with the least loss: a byte that is not 0xAA, an 0xAA whose length
// field exceeds 1024, and an 0xAA whose whole frame fails the CRC are each
// skipped as one byte, so that a real frame starting inside the false one is
// still found. An 0xAA whose announced frame is not yet complete (a
// candidate) is settled by bytes whenever bytes suffice: once its announced
// length is held, a good CRC makes it the frame and nothing inside it is a
// frame; a bad one gives up its 0xAA and the frames inside come out. While
// it is incomplete, the frames held behind its 0xAA stay held: a tag's data
// may hold a whole, valid frame, and the candidate may be the real report
// that carries it. The caller may look into the held bytes (FindHeld) and
// decides when to give the candidate up (GiveUp).
//
// Not thread-safe: used by the one thread that currently reads the link.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zarn {

class FrameExtractor {
public:
    // Room for the longest incomplete frame plus several reads.
    static constexpr int kCapacity = 64 * 1024;
    // The most bytes one read may deliver.
    static constexpr int kMaxRead = 16 * 1024;

    FrameExtractor();

    // Where the next read may put up to *room bytes (at least kMaxRead).
    uint8_t* Space(int* room);
    // Takes `count` bytes that a read placed at Space().
    void Commit(int count);
    // Copies bytes in (at most kMaxRead at a time).
    void Append(const uint8_t* bytes, int count);

    struct Frame {
        const uint8_t* bytes;  // valid until the next call that changes the buffer
        int length;
        uint64_t offset;  // stream position of its first byte
    };
    // The next whole frame with a good CRC, skipping what cannot begin one.
    // False when no complete frame is held.
    bool Next(Frame* frame);

    // True when the held bytes begin with an 0xAA whose frame may still
    // complete: more bytes are awaited.
    bool Waiting() const { return count_ > 0; }
    // The complete frames with a good CRC that begin inside the held bytes
    // behind the candidate's 0xAA, in stream order, each offered to `take`
    // until it returns true; that frame is then in *found (valid until the
    // buffer changes). Nothing is consumed: the candidate stays held.
    bool FindHeld(const std::function<bool(const Frame&)>& take, Frame* found) const;
    // Gives up on the candidate when a later 0xAA begins a complete frame
    // with a good CRC: the bytes before that one are skipped. Returns true
    // when something was skipped.
    bool GiveUp();
    // Stream position of the first held byte (the candidate's 0xAA).
    uint64_t Front() const { return consumed_; }

    uint64_t Received() const { return received_; }
    uint64_t Skipped() const { return skipped_; }

private:
    uint8_t At(int i) const { return buffer_[begin_ + i]; }
    // Length of a complete frame with a good CRC starting at index i of the
    // held bytes; 0 when there is none there.
    int CompleteFrameAt(int i) const;
    void Skip(int count);

    std::unique_ptr<uint8_t[]> buffer_;
    int begin_ = 0;          // first held byte
    int count_ = 0;          // bytes held
    uint64_t consumed_ = 0;  // stream position of buffer_[begin_]
    uint64_t received_ = 0;
    uint64_t skipped_ = 0;
};

}  // namespace zarn

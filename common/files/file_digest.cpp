/*
 * Computes 128-bit XXH3 digests, in one call or piece by piece, and turns them into hex text and
 * back. DigestOfPieces keeps libxxhash's streaming state behind a pointer; its constructor already
 * resets it, so add() may follow at once and digest() reads the result.
 */
#include "files/file_digest.h"

#include <cstdio>
#include <new>

#include <xxhash.h>

#include "base/printable_text.h"

struct DigestOfPieces::State {
    XXH3_state_t* xxh;
};

namespace {

FileDigest fromHash(const XXH128_hash_t& hash)
{
    return FileDigest{hash.high64, hash.low64};
}


} // namespace

std::string FileDigest::hex() const
{
    // The canonical form: the high half first, each half big-endian.
    char text[33];
    // Zero padding keeps each half at 16 digits, even when it is 1; with the terminator that fills
    // all 33 bytes.
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(high),
                  static_cast<unsigned long long>(low));
    return std::string(text, 32);
}

std::optional<FileDigest> FileDigest::fromHex(const std::string& text)
{
    if (text.size() != 32)
        return std::nullopt;
    FileDigest digest;
    for (size_t i = 0; i < 32; ++i) {
        const int value = hexDigitValue(text[i]);
        if (value < 0)
            return std::nullopt;
        // Digits 0 to 15 go to high, the rest to low; sixteen shifts by 4 fill a half exactly.
        uint64_t& half = i < 16 ? digest.high : digest.low;
        half = (half << 4) | static_cast<uint64_t>(value);
    }
    return digest;
}

DigestOfPieces::DigestOfPieces()
    : state_(new State{XXH3_createState()})
{
    if (state_->xxh == nullptr) {
        // The destructor does not run when a constructor throws, so the State is freed here.
        delete state_;
        throw std::bad_alloc();
    }
    reset();
}

DigestOfPieces::~DigestOfPieces()
{
    XXH3_freeState(state_->xxh);
    delete state_;
}

void DigestOfPieces::reset()
{
    XXH3_128bits_reset(state_->xxh);
}

void DigestOfPieces::add(const void* data, size_t size)
{
    if (size > 0)
        XXH3_128bits_update(state_->xxh, data, size);
}

FileDigest DigestOfPieces::digest() const
{
    // Reading the digest leaves the state as it is, so more pieces may be added afterwards.
    return fromHash(XXH3_128bits_digest(state_->xxh));
}

FileDigest digestOf(const void* data, size_t size)
{
    return fromHash(XXH3_128bits(data, size));
}

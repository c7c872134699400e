/*
 * Converts between the raw 128-byte header and typed field structs. FromBytes copies a header as
 * received, the first eight bytes hold the packet type (offset 0) and the payload length (offset
 * 4), and each layout reads and writes its own fixed offsets from the U area. Every Read/Write
 * pair uses the same offsets, so a header written by one layout reads back with the same values,
 * apart from the touch contact count, which both sides clamp.
 */
#include "core/protocol/KVPacketHeader.h"

#include "core/util/KVUtilBytes.h"

#include <cstring>

KVPacketHeader KVPacketHeader::FromBytes(const uint8_t* bytes) {
    KVPacketHeader h;
    // No length is checked: the caller must hand in at least KV_PACKET_HEADER_SIZE readable bytes.
    std::memcpy(h.m_Bytes.data(), bytes, KV_PACKET_HEADER_SIZE);
    return h;
}

uint32_t KVPacketHeader::HeaderType() const {
    return KVBytesGetU32(m_Bytes.data() + 0);
}

void KVPacketHeader::HeaderTypeSet(uint32_t type) {
    KVBytesPutU32(m_Bytes.data() + 0, type);
}

uint32_t KVPacketHeader::ByteCount() const {
    // This is the payload length that KVPacketBuffer::Create allocates after the header, so a
    // receiver must check it against its cap before trusting it.
    return KVBytesGetU32(m_Bytes.data() + 4);
}

void KVPacketHeader::ByteCountSet(uint32_t count) {
    KVBytesPutU32(m_Bytes.data() + 4, count);
}

KVPacketPing KVPacketPing::Read(const KVPacketHeader& h) {
    // The kind sits at offset 12, and bytes 8..11 are neither read nor written; compare the result
    // with KV_PING_REQUEST or KV_PING_REPLY.
    return {KVBytesGetU32(h.U(12))};
}

void KVPacketPing::Write(KVPacketHeader& h) const {
    h.HeaderTypeSet(KV_PACKET_TYPE_PING);
    KVBytesPutU32(h.U(12), PingKind);
}

KVPacketFrameBuffer KVPacketFrameBuffer::Read(const KVPacketHeader& h) {
    // Bytes 20..23, 44..47, 52..59 and 62..63 lie between the named fields: Read ignores them and
    // Write leaves them as they were.
    KVPacketFrameBuffer f;
    f.Width = KVBytesGetI32(h.U(8));
    f.Height = KVBytesGetI32(h.U(12));
    f.PitchInBytes = KVBytesGetI32(h.U(16));
    f.PartialUpdateRect.left = KVBytesGetI32(h.U(24));
    f.PartialUpdateRect.top = KVBytesGetI32(h.U(28));
    f.PartialUpdateRect.right = KVBytesGetI32(h.U(32));
    f.PartialUpdateRect.bottom = KVBytesGetI32(h.U(36));
    f.CompressionType = KVBytesGetU32(h.U(40));
    f.CompressionInfoQuality = KVBytesGetU32(h.U(48));
    // FragmentCount is the only 2-byte field in this layout, signed, at 60..61.
    f.FragmentCount = KVBytesGetI16(h.U(60));
    f.FragmentInfo = KVBytesGetU32(h.U(64));
    return f;
}

void KVPacketFrameBuffer::Write(KVPacketHeader& h) const {
    h.HeaderTypeSet(KV_PACKET_TYPE_FRAME_BUFFER);
    KVBytesPutI32(h.U(8), Width);
    KVBytesPutI32(h.U(12), Height);
    KVBytesPutI32(h.U(16), PitchInBytes);
    KVBytesPutI32(h.U(24), PartialUpdateRect.left);
    KVBytesPutI32(h.U(28), PartialUpdateRect.top);
    KVBytesPutI32(h.U(32), PartialUpdateRect.right);
    KVBytesPutI32(h.U(36), PartialUpdateRect.bottom);
    KVBytesPutU32(h.U(40), CompressionType);
    KVBytesPutU32(h.U(48), CompressionInfoQuality);
    KVBytesPutI16(h.U(60), FragmentCount);
    KVBytesPutU32(h.U(64), FragmentInfo);
}

KVPacketVisibility KVPacketVisibility::Read(const KVPacketHeader& h) {
    return {KVBytesGetI32(h.U(8))};
}

void KVPacketVisibility::Write(KVPacketHeader& h) const {
    h.HeaderTypeSet(KV_PACKET_TYPE_DISPLAY_VISIBILITY);
    KVBytesPutI32(h.U(8), IsVisible);
}

KVPacketMouse KVPacketMouse::Read(const KVPacketHeader& h) {
    return {KVBytesGetI32(h.U(8)), KVBytesGetI32(h.U(12)), KVBytesGetU32(h.U(16)), KVBytesGetU32(h.U(20))};
}

void KVPacketMouse::Write(KVPacketHeader& h) const {
    h.HeaderTypeSet(KV_PACKET_TYPE_INPUT_MOUSE);
    KVBytesPutI32(h.U(8), X);
    KVBytesPutI32(h.U(12), Y);
    KVBytesPutU32(h.U(16), ButtonData);
    KVBytesPutU32(h.U(20), ButtonFlags);
}

KVPacketKeyboard KVPacketKeyboard::Read(const KVPacketHeader& h) {
    return {KVBytesGetU32(h.U(8)), KVBytesGetU32(h.U(12)), KVBytesGetU32(h.U(16))};
}

void KVPacketKeyboard::Write(KVPacketHeader& h) const {
    h.HeaderTypeSet(KV_PACKET_TYPE_INPUT_KEYBOARD);
    KVBytesPutU32(h.U(8), VKeyCode);
    KVBytesPutU32(h.U(12), ScanCode);
    KVBytesPutU32(h.U(16), Flags);
}

KVPacketTouch KVPacketTouch::Read(const KVPacketHeader& h) {
    KVPacketTouch t;
    t.X = KVBytesGetI32(h.U(8));
    t.Y = KVBytesGetI32(h.U(12));
    t.ResolutionWidth = KVBytesGetU32(h.U(16));
    t.ResolutionHeight = KVBytesGetU32(h.U(20));
    t.Flags = KVBytesGetU32(h.U(24));
    t.Timestamp = KVBytesGetU32(h.U(28));
    t.ExtraContactCount = KVBytesGetU32(h.U(32));
    // Example: a received count of 9 becomes 7, so the last contact read ends at byte 119;
    // unclamped, contact 8 would start at 132, past both the 128-byte header and the Contacts
    // array.
    if (t.ExtraContactCount > KV_TOUCH_EXTRA_CONTACT_MAX)
        t.ExtraContactCount = KV_TOUCH_EXTRA_CONTACT_MAX;
    for (size_t i = 0; i < t.ExtraContactCount; ++i) {
        // Each contact takes 12 bytes (X, Y, Flags) from offset 36: contact 0 is at 36..47 and
        // contact 6 at 108..119.
        const size_t off = 36 + 12 * i;
        t.Contacts[i] = {KVBytesGetI32(h.U(off)), KVBytesGetI32(h.U(off + 4)), KVBytesGetU32(h.U(off + 8))};
    }
    return t;
}

void KVPacketTouch::Write(KVPacketHeader& h) const {
    h.HeaderTypeSet(KV_PACKET_TYPE_INPUT_TOUCH);
    KVBytesPutI32(h.U(8), X);
    KVBytesPutI32(h.U(12), Y);
    KVBytesPutU32(h.U(16), ResolutionWidth);
    KVBytesPutU32(h.U(20), ResolutionHeight);
    KVBytesPutU32(h.U(24), Flags);
    KVBytesPutU32(h.U(28), Timestamp);
    // The count is clamped the same way here, so an oversized ExtraContactCount never writes past
    // the header, and the stored count always matches the contacts actually written.
    const uint32_t count =
        ExtraContactCount > KV_TOUCH_EXTRA_CONTACT_MAX ? KV_TOUCH_EXTRA_CONTACT_MAX : ExtraContactCount;
    KVBytesPutU32(h.U(32), count);
    for (size_t i = 0; i < count; ++i) {
        const size_t off = 36 + 12 * i;
        KVBytesPutI32(h.U(off), Contacts[i].X);
        KVBytesPutI32(h.U(off + 4), Contacts[i].Y);
        KVBytesPutU32(h.U(off + 8), Contacts[i].Flags);
    }
}

KVPacketPen KVPacketPen::Read(const KVPacketHeader& h) {
    // X, Y and Pressure are 32-bit floats; Contact and InRange are single bytes at 36 and 39, and
    // bytes 24..31 and 37..38 are left alone.
    KVPacketPen p;
    p.ResolutionWidth = KVBytesGetU32(h.U(8));
    p.ResolutionHeight = KVBytesGetU32(h.U(12));
    p.X = KVBytesGetF32(h.U(16));
    p.Y = KVBytesGetF32(h.U(20));
    p.Pressure = KVBytesGetF32(h.U(32));
    p.Contact = KVBytesGetU8(h.U(36));
    p.InRange = KVBytesGetU8(h.U(39));
    return p;
}

void KVPacketPen::Write(KVPacketHeader& h) const {
    h.HeaderTypeSet(KV_PACKET_TYPE_INPUT_PEN);
    KVBytesPutU32(h.U(8), ResolutionWidth);
    KVBytesPutU32(h.U(12), ResolutionHeight);
    KVBytesPutF32(h.U(16), X);
    KVBytesPutF32(h.U(20), Y);
    KVBytesPutF32(h.U(32), Pressure);
    KVBytesPutU8(h.U(36), Contact);
    KVBytesPutU8(h.U(39), InRange);
}

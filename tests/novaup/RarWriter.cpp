/*
 * Builds RAR 4 and RAR 5 archives in memory, every entry stored uncompressed, so tests can hand
 * well-formed or forged archives to the code under test. MakeRar4 and MakeRar5 each write the
 * signature bytes, a main header, one header per entry followed directly by that entry's raw
 * bytes, and an end header. Each header goes through Rar4Block or Rar5Block, which put the
 * format's header CRC in front. Multi-byte numbers are little-endian (Put16, Put32) or 7-bit vints
 * (PutVint), and every checksum comes from Crc32 over a single lookup table.
 */
#include "RarWriter.h"

#include <array>

namespace testsupport {

namespace {

const std::array<uint32_t, 256>& CrcTable()
{
    // Built once, on the first call, by the immediately invoked lambda. Entry i is the CRC of the
    // single byte i under the reflected CRC-32 polynomial, so Crc32 needs one lookup per byte.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

void Put16(QByteArray& out, uint32_t v)
{
    // Low byte first: 0x1234 appends 34 12. Put32 chains two of these, so both formats get
    // little-endian fields.
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

void Put32(QByteArray& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void PutVint(QByteArray& out, unsigned long long v)
{
    // Seven bits per byte, lowest group first, with the high bit set while more groups follow: 300
    // becomes AC 02. The do-loop still writes one 00 byte for 0.
    do {
        unsigned char byte = v & 0x7F;
        v >>= 7;
        if (v)
            byte |= 0x80;
        out.append(char(byte));
    } while (v);
}

// Full POSIX st_mode values with the file-type bits included; both formats write them as the
// entry's attributes, with the host set to Unix.
uint32_t UnixMode(const TRarEntry& e)
{
    switch (e.kind) {
    case TRarEntry::Directory:
        return 040755;
    case TRarEntry::Symlink:
        return 0120777;
    default:
        return 0100644;
    }
}

// RAR 4: the CRC of a header is the low half of the CRC32 of everything after the CRC field.
QByteArray Rar4Block(const QByteArray& afterCrc)
{
    QByteArray block;
    Put16(block, Crc32(afterCrc) & 0xFFFF);
    block.append(afterCrc);
    return block;
}

// RAR 5: CRC32 of (header size vint + header), then the header.
QByteArray Rar5Block(const QByteArray& header)
{
    QByteArray sized;
    // The CRC also covers the size vint. For a 3-byte header, 4 bytes are checksummed and the
    // block is 8 bytes long.
    PutVint(sized, static_cast<unsigned long long>(header.size()));
    sized.append(header);
    QByteArray block;
    Put32(block, Crc32(sized));
    block.append(sized);
    return block;
}

} // namespace

uint32_t Crc32(const QByteArray& bytes)
{
    // The value is inverted before and after the loop, so empty input yields 0.
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes)
        c = CrcTable()[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray MakeRar4(const std::vector<TRarEntry>& entries)
{
    QByteArray out = QByteArray::fromHex("526172211a0700");
    QByteArray main;
    main.append(char(0x73));
    Put16(main, 0);  // flags
    // 11 bytes follow the CRC (type 1, flags 2, size 2, then 2 and 4 zero bytes); with the 2 CRC
    // bytes that makes 13.
    Put16(main, 13); // header size
    Put16(main, 0);
    Put32(main, 0);
    out.append(Rar4Block(main));
    for (const TRarEntry& e : entries) {
        const QByteArray name = e.name.toUtf8();
        const QByteArray data = e.kind == TRarEntry::Directory ? QByteArray() : e.data;
        // declaredSize changes only the size the header claims. The stored bytes and the packed
        // size stay real, so an entry can claim 10 GiB and hold 4 bytes.
        const unsigned long long unpacked = e.declaredSize >= 0 ? e.declaredSize : data.size();
        const bool large = unpacked > 0xFFFFFFFFull; // sizes beyond 32 bits carry their high halves
        QByteArray h;
        h.append(char(0x74));
        Put16(h, 0x8000 | (e.kind == TRarEntry::Directory ? 0x00E0 : 0) | (large ? 0x0100 : 0));
        // 32 counts the fixed fields from the CRC through the mode; a large entry adds two 4-byte
        // high halves.
        Put16(h, uint32_t(32 + (large ? 8 : 0) + name.size()));
        Put32(h, uint32_t(data.size()));
        Put32(h, uint32_t(unpacked & 0xFFFFFFFFull));
        h.append(char(3)); // Unix
        Put32(h, Crc32(data));
        Put32(h, (44u << 25) | (1u << 21) | (1u << 16)); // 2024-01-01 00:00 in DOS form
        h.append(char(20));                              // version 2.0 to unpack
        h.append(char(0x30));                            // stored
        Put16(h, uint32_t(name.size()));
        Put32(h, UnixMode(e));
        if (large) {
            // The packed high half is always 0. For declaredSize 10 << 30, the low unpacked field
            // above holds 0x80000000 and this field holds 2.
            Put32(h, 0);
            Put32(h, uint32_t(unpacked >> 32));
        }
        h.append(name);
        out.append(Rar4Block(h));
        out.append(data);
    }
    QByteArray end;
    end.append(char(0x7B));
    Put16(end, 0x4000);
    Put16(end, 7);
    out.append(Rar4Block(end));
    return out;
}

QByteArray MakeRar5(const std::vector<TRarEntry>& entries)
{
    QByteArray out = QByteArray::fromHex("526172211a070100");
    QByteArray main;
    PutVint(main, 1); // main archive header
    PutVint(main, 0); // header flags
    PutVint(main, 0); // archive flags
    out.append(Rar5Block(main));
    for (const TRarEntry& e : entries) {
        const QByteArray name = e.name.toUtf8();
        const bool directory = e.kind == TRarEntry::Directory;
        const QByteArray data = directory ? QByteArray() : e.data;
        QByteArray h;
        PutVint(h, 2);      // file header
        PutVint(h, 0x0002); // a data area follows
        PutVint(h, static_cast<unsigned long long>(data.size()));
        PutVint(h, directory ? 0x0001 : 0x0004); // directory, or data CRC32 present
        PutVint(h, static_cast<unsigned long long>(e.declaredSize >= 0 ? e.declaredSize : data.size()));
        PutVint(h, UnixMode(e));
        // Written only when flag 0x0004 was set above, so directory headers have no CRC field.
        if (!directory)
            Put32(h, Crc32(data));
        PutVint(h, 0); // compression: version 0, stored
        PutVint(h, 1); // Unix
        PutVint(h, static_cast<unsigned long long>(name.size()));
        h.append(name);
        out.append(Rar5Block(h));
        out.append(data);
    }
    QByteArray end;
    PutVint(end, 5);
    PutVint(end, 0);
    PutVint(end, 0);
    out.append(Rar5Block(end));
    return out;
}

} // namespace testsupport

/*
 * Reads BMP pictures into a TBitmap32 and writes them back as 32-bit uncompressed files.
 * ReadBmpPicture first calls ReadBmpHeaders for the file and picture headers. It then checks the
 * depth against the compression and builds either the three colour channels or the palette from
 * the tables after the header. Finally it hands the pixel data to DecodeRows for plain rows or to
 * DecodeRle for RLE8/RLE4, and both decoders look colours up through PaletteColor.
 * ReadBmpDeclaredSize shares ReadBmpHeaders but turns its errors into false, and WriteBmpPicture
 * calls CheckBmpPictureSize before writing a 54-byte header and bottom-up rows.
 */
#include "bmp_file.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "byte_order.h"
#include "korvi_error.h"

namespace {

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;

constexpr std::int64_t KFileHeaderSize = 14;
constexpr std::int64_t KCoreHeaderSize = 12;
constexpr std::int64_t KInfoHeaderSize = 40;
constexpr std::int64_t KV4HeaderSize = 108;
constexpr std::int64_t KV5HeaderSize = 124;

// Every failed check in the reader ends here, so all malformed input gives the same EKorviError
// message.
[[noreturn]] void Invalid() { throw EKorviError(KInvalidBitmapMessage); }

void Require(bool ok) {
  if (!ok) Invalid();
}

std::uint16_t U16(const std::uint8_t *p) { return GetLE<std::uint16_t>(p); }
std::uint32_t U32(const std::uint8_t *p) { return GetLE<std::uint32_t>(p); }
// Reinterprets the unsigned field as signed, so a stored height of 0xFFFFFFFF reads as -1, which
// marks top-down rows.
std::int32_t I32(const std::uint8_t *p) { return static_cast<std::int32_t>(U32(p)); }
void PutU16(std::uint8_t *p, std::uint16_t v) { PutLE<std::uint16_t>(p, v); }
void PutU32(std::uint8_t *p, std::uint32_t v) { PutLE<std::uint32_t>(p, v); }

// Bytes [pos, pos + count) of the stream; the caller has checked them against its size.
std::vector<std::uint8_t> ReadRange(TStream &stream, std::int64_t pos, std::int64_t count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
  // Sets the position itself, so callers need not care where an earlier read left the stream.
  stream.SetPosition(pos);
  stream.ReadBuffer(bytes.data(), count);
  return bytes;
}

// Blue goes in byte 0, green in byte 1 and red in byte 2, so (r, g, b) = (0x12, 0x34, 0x56) gives
// 0x123456.
IntColor MakeColor(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return b | (g << 8) | (r << 16);  // byte 3 stays 0: no loaded colour reads as "no data"
}

// One colour channel described by a bit mask, scaled to 0..255.
class TChannel {
 public:
  TChannel() = default;
  // The bpp == 32 case skips the shift, which would be by the full width of the type; any other
  // depth refuses a mask with bits above the pixel. Example: 0x7C00 at 16 bpp gives FShift 10, m
  // 0x1F, FBits 5 and FMax 31.
  TChannel(std::uint32_t mask, int bpp) : FMask(mask) {
    Require(bpp == 32 || (mask >> bpp) == 0);
    if (mask == 0) return;  // channel absent: reads as 0
    FShift = std::countr_zero(mask);
    const std::uint32_t m = mask >> FShift;
    // A full 32-bit mask makes m + 1 wrap to 0 and is accepted with 32 bits.
    Require((m & (m + 1)) == 0);  // one contiguous run of bits
    FBits = std::popcount(m);
    FMax = m;
  }

  // Channels of 8 or more bits keep their top 8 bits (a 10-bit value is shifted right by 2).
  // Narrower ones are rescaled with rounding, so a 5-bit 31 gives 255 and 16 gives (4080 + 15) /
  // 31 = 132.
  std::uint32_t Get(std::uint32_t pixel) const {
    if (FBits == 0) return 0;
    const std::uint32_t v = (pixel & FMask) >> FShift;
    if (FBits >= 8) return v >> (FBits - 8);
    return (v * 255 + FMax / 2) / FMax;  // FMax is odd, so no ties
  }

 private:
  std::uint32_t FMask = 0;
  int FShift = 0;
  int FBits = 0;
  std::uint32_t FMax = 0;
};

// Filled by ReadBmpHeaders and completed by ReadBmpPicture. Red, Green and Blue are read only for
// 16- and 32-bit pixels, and Palette only for depths up to 8 bits, including RLE.
struct TBmpInfo {
  bool Core = false;
  std::int64_t Width = 0;
  std::int64_t Height = 0;  // always positive; TopDown holds the row order
  bool TopDown = false;
  int Bpp = 0;
  std::uint32_t Compression = BI_RGB;
  std::vector<IntColor> Palette;
  TChannel Red, Green, Blue;
};

// An index past the table read from the file refuses the whole picture, even one that is valid for
// the depth but lies beyond a short clrused table.
IntColor PaletteColor(const TBmpInfo &info, std::uint32_t index) {
  Require(index < info.Palette.size());
  return info.Palette[index];
}

void DecodeRows(TStream &stream, const TBmpInfo &info, TBitmap32 &picture) {
  const std::int64_t w = info.Width;
  const std::int64_t h = info.Height;
  // Rows are padded to whole 32-bit words: w = 3 at 24 bpp gives rowbytes 9 and stride 12.
  const std::int64_t stride = ((w * info.Bpp + 31) / 32) * 4;
  const std::int64_t rowbytes = (w * info.Bpp + 7) / 8;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
  const std::uint8_t *s = row.data();
  for (std::int64_t r = 0; r < h; ++r) {
    // The last row's padding is not needed, so a file that leaves it out still loads.
    stream.ReadBuffer(row.data(), r == h - 1 ? rowbytes : stride);
    // Bottom-up files store the lowest picture row first, so file row r lands in picture row h - 1
    // - r.
    PRow d = picture.fRows[static_cast<std::size_t>(info.TopDown ? r : h - 1 - r)];
    switch (info.Bpp) {
      case 1:
        // The leftmost pixel is the most significant bit: x = 10 reads byte 1, bit 5.
        for (std::int64_t x = 0; x < w; ++x)
          d[x] = PaletteColor(info, (s[x >> 3] >> (7 - (x & 7))) & 1u);
        break;
      case 4:
        // The high nibble comes first: x = 3 reads the low nibble of byte 1.
        for (std::int64_t x = 0; x < w; ++x)
          d[x] = PaletteColor(info, (s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u);
        break;
      case 8:
        for (std::int64_t x = 0; x < w; ++x) d[x] = PaletteColor(info, s[x]);
        break;
      case 16:
        for (std::int64_t x = 0; x < w; ++x) {
          const std::uint32_t v = U16(s + 2 * x);
          d[x] = MakeColor(info.Red.Get(v), info.Green.Get(v), info.Blue.Get(v));
        }
        break;
      case 24:
        // Pixels are stored in blue, green, red order.
        for (std::int64_t x = 0; x < w; ++x) d[x] = MakeColor(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
        break;
      case 32:
        for (std::int64_t x = 0; x < w; ++x) {
          const std::uint32_t v = U32(s + 4 * x);
          d[x] = MakeColor(info.Red.Get(v), info.Green.Get(v), info.Blue.Get(v));
        }
        break;
      default: Invalid();
    }
  }
}

// RLE8 / RLE4: rows run bottom-up; pixels the data skips (deltas, early end of line or
// of picture) stay 0. Every run and delta is checked against the picture and the data.
void DecodeRle(const std::vector<std::uint8_t> &data, const TBmpInfo &info, TBitmap32 &picture) {
  const bool rle4 = info.Compression == BI_RLE4;
  const std::int64_t w = info.Width;
  const std::int64_t h = info.Height;
  const std::size_t n = data.size();
  std::size_t p = 0;
  std::int64_t x = 0;
  std::int64_t r = 0;  // row counted from the bottom
  // Writes at column x and advances it. Every caller checks x and r first, so put never passes the
  // row end or the picture.
  auto put = [&](std::uint32_t index) {
    picture.fRows[static_cast<std::size_t>(h - 1 - r)][x++] = PaletteColor(info, index);
  };
  for (;;) {
    Require(p + 2 <= n);  // the data must end with an end-of-picture code
    const std::uint32_t a = data[p];
    const std::uint32_t b = data[p + 1];
    p += 2;
    if (a > 0) {  // a run of a pixels of one index (RLE4: two alternating indices)
      Require(r < h && x + a <= w);
      // In RLE4, a = 5 with b = 0x3A writes the indices 3, A, 3, A, 3.
      for (std::uint32_t i = 0; i < a; ++i) put(rle4 ? ((i & 1) ? (b & 15u) : (b >> 4)) : b);
    } else if (b == 0) {  // end of line
      x = 0;
      ++r;
      // r may equal h here, which still allows an end-of-picture code; any run after it fails the
      // r < h test.
      Require(r <= h);
    } else if (b == 1) {  // end of picture
      return;
    } else if (b == 2) {  // delta: move right and up
      Require(p + 2 <= n);
      // Both offsets are unsigned bytes, so the move only goes right and up; only its end point is
      // checked.
      x += data[p];
      r += data[p + 1];
      p += 2;
      Require(x <= w && r <= h);
    } else {  // b literal indices, padded to an even number of bytes
      // RLE4 packs two indices per byte: b = 5 needs 3 bytes, and p advances 4 to stay even.
      const std::size_t bytes = rle4 ? (b + 1) / 2 : b;
      Require(r < h && x + b <= w && p + bytes <= n);
      for (std::uint32_t i = 0; i < b; ++i)
        put(rle4 ? ((data[p + i / 2] >> ((i & 1) ? 0 : 4)) & 15u) : data[p + i]);
      p += (bytes + 1) & ~std::size_t(1);
    }
  }
}

}  // namespace

// Example: 8192 x 8192 = 67,108,864 pixels from a 1,000-byte file exceeds max(4,194,304, 256,000)
// and is refused. The same size from a 300,000-byte file passes, since 256 x 300,000 = 76,800,000.
void CheckRlePlausible(std::int64_t width, std::int64_t height, std::int64_t filesize) {
  const std::int64_t pixels = width * height;
  if (pixels <= std::max(KRlePixelsAlwaysAllowed, KRlePixelsPerByte * filesize)) return;
  throw EKorviError(std::string(KInvalidBitmapMessage) + ": it declares " + std::to_string(width) +
                    " x " + std::to_string(height) +
                    " pixels, far more than a compressed file of " + std::to_string(filesize) +
                    " bytes can describe");
}

namespace {

// The file header and the picture's header, read and checked: the picture's size,
// depth, compression and rows' order, and what the rest of the reading needs.
struct TBmpHeaders {
  TBmpInfo info;
  // The raw picture header is kept so that V4 and V5 bit-field masks can be taken from its bytes
  // 40 to 51.
  std::vector<std::uint8_t> hdr;
  std::int64_t hdrsize = 0;
  // File offset of the pixel data, from byte 10 of the file header.
  std::int64_t offbits = 0;
  // Palette length from non-core headers; 0 stands for the full table.
  std::uint32_t clrused = 0;
};

TBmpHeaders ReadBmpHeaders(TStream &stream, std::int64_t filesize) {
  TBmpHeaders res;
  // Guarantees that the 18 bytes read next exist: the 14-byte file header plus the 4-byte header
  // size that follows it.
  Require(filesize >= KFileHeaderSize + KCoreHeaderSize);
  const std::vector<std::uint8_t> fh = ReadRange(stream, 0, KFileHeaderSize + 4);
  Require(fh[0] == 'B' && fh[1] == 'M');
  res.offbits = U32(&fh[10]);
  const std::int64_t hdrsize = U32(&fh[14]);
  Require(hdrsize == KCoreHeaderSize || hdrsize == KInfoHeaderSize || hdrsize == KV4HeaderSize ||
          hdrsize == KV5HeaderSize);
  // Checked before ReadRange, which leaves bounds to its caller.
  Require(KFileHeaderSize + hdrsize <= filesize);
  res.hdrsize = hdrsize;
  res.hdr = ReadRange(stream, KFileHeaderSize, hdrsize);
  const std::vector<std::uint8_t> &hdr = res.hdr;

  TBmpInfo &info = res.info;
  info.Core = hdrsize == KCoreHeaderSize;
  int planes;
  // Core headers hold 16-bit unsigned sizes and have no compression or colour count, so
  // Compression stays BI_RGB and clrused stays 0.
  if (info.Core) {
    info.Width = U16(&hdr[4]);
    info.Height = U16(&hdr[6]);
    planes = U16(&hdr[8]);
    info.Bpp = U16(&hdr[10]);
  } else {
    info.Width = I32(&hdr[4]);
    info.Height = I32(&hdr[8]);
    planes = U16(&hdr[12]);
    info.Bpp = U16(&hdr[14]);
    info.Compression = U32(&hdr[16]);
    res.clrused = U32(&hdr[32]);
  }
  Require(planes == 1);
  // A negative height marks top-down rows and is made positive, so -100 becomes Height 100 with
  // TopDown true.
  Require(info.Width > 0 && info.Height != 0);
  info.TopDown = info.Height < 0;
  info.Height = info.TopDown ? -info.Height : info.Height;
  Require(info.Width <= KMaxBitmapSide && info.Height <= KMaxBitmapSide);
  return res;
}

}  // namespace

// Only the headers are checked here, not depth, compression or tables, so true does not promise
// that ReadBmpPicture will succeed.
bool ReadBmpDeclaredSize(TStream &stream, std::int32_t &width, std::int32_t &height) {
  try {
    const TBmpHeaders h = ReadBmpHeaders(stream, stream.Size());
    width = static_cast<std::int32_t>(h.info.Width);
    height = static_cast<std::int32_t>(h.info.Height);
    return true;
  } catch (const EKorviError &) {
    return false;  // the reading proper says what is wrong
  }
}

std::unique_ptr<TBitmap32> ReadBmpPicture(TStream &stream) {
  const std::int64_t filesize = stream.Size();
  // ReadRange positions the stream itself, so reading starts at offset 0 whatever the stream's
  // current position.
  TBmpHeaders headers = ReadBmpHeaders(stream, filesize);
  TBmpInfo &info = headers.info;
  const std::vector<std::uint8_t> &hdr = headers.hdr;
  const std::int64_t hdrsize = headers.hdrsize;
  const std::int64_t offbits = headers.offbits;
  const std::uint32_t clrused = headers.clrused;

  const int bpp = info.Bpp;
  switch (info.Compression) {
    case BI_RGB:
      Require(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32);
      // A core header has no compression field, so 16- and 32-bit core files could only take the
      // default masks; they are refused instead.
      Require(!info.Core || (bpp != 16 && bpp != 32));
      break;
    // DecodeRle always fills rows bottom-up, so RLE with a negative height is refused.
    case BI_RLE8: Require(bpp == 8 && !info.TopDown); break;
    case BI_RLE4: Require(bpp == 4 && !info.TopDown); break;
    case BI_BITFIELDS: Require(bpp == 16 || bpp == 32); break;
    default: Invalid();
  }

  // Colour masks, then the palette, then (not before them) the pixel data.
  std::int64_t tablepos = KFileHeaderSize + hdrsize;
  if (info.Compression == BI_BITFIELDS) {
    std::vector<std::uint8_t> masks;
    // An info header keeps its three masks in the 12 bytes right after it, which moves the table
    // position on. V4 and V5 headers hold them inside, and core headers never reach here because
    // their compression is BI_RGB.
    if (hdrsize == KInfoHeaderSize) {
      Require(tablepos + 12 <= filesize);
      masks = ReadRange(stream, tablepos, 12);
      tablepos += 12;
    } else {
      masks.assign(hdr.begin() + 40, hdr.begin() + 52);
    }
    info.Red = TChannel(U32(&masks[0]), bpp);
    info.Green = TChannel(U32(&masks[4]), bpp);
    info.Blue = TChannel(U32(&masks[8]), bpp);
  } else if (bpp == 16) {
    info.Red = TChannel(0x7C00, 16);
    info.Green = TChannel(0x03E0, 16);
    info.Blue = TChannel(0x001F, 16);
  } else if (bpp == 32) {
    info.Red = TChannel(0xFF0000, 32);
    info.Green = TChannel(0x00FF00, 32);
    info.Blue = TChannel(0x0000FF, 32);
  }
  if (bpp <= 8) {
    const std::int64_t full = std::int64_t(1) << bpp;
    const std::int64_t count =
        (info.Core || clrused == 0) ? full : std::min<std::int64_t>(clrused, full);
    const std::int64_t entry = info.Core ? 3 : 4;
    // The table must end before the pixel data and inside the file.
    Require(tablepos + count * entry <= std::min(offbits, filesize));
    const std::vector<std::uint8_t> pal = ReadRange(stream, tablepos, count * entry);
    info.Palette.resize(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
      info.Palette[i] = MakeColor(pal[i * entry + 2], pal[i * entry + 1], pal[i * entry]);
    tablepos += count * entry;
  }
  // Pixel data may not start inside the header or the tables, and it needs at least one byte.
  Require(offbits >= tablepos && offbits < filesize);

  auto picture = std::make_unique<TBitmap32>();
  if (info.Compression == BI_RLE8 || info.Compression == BI_RLE4) {
    // Both limits are checked before SetSizeForOverwrite, so a small file cannot force a large
    // allocation.
    Require(info.Width * info.Height <= KMaxRlePixels);
    CheckRlePlausible(info.Width, info.Height, filesize);
    const std::vector<std::uint8_t> data = ReadRange(stream, offbits, filesize - offbits);
    // Cleared here rather than by SetSize, which spreads the clearing over the shared
    // pool: pictures are also read on the sources' own threads, beside the pool's work.
    picture->SetSizeForOverwrite(static_cast<std::int32_t>(info.Width),
                                 static_cast<std::int32_t>(info.Height));
    for (const PRow row : picture->fRows) std::fill(row, row + info.Width, IntColor(0));
    DecodeRle(data, info, *picture);
  } else {
    const std::int64_t stride = ((info.Width * bpp + 31) / 32) * 4;
    // The last row needs only its pixel bytes, matching DecodeRows: w = 3 and h = 2 at 24 bpp need
    // 12 + 9 = 21 bytes.
    const std::int64_t needed = stride * (info.Height - 1) + (info.Width * bpp + 7) / 8;
    Require(needed <= filesize - offbits);
    // Every pixel of every row is written below.
    picture->SetSizeForOverwrite(static_cast<std::int32_t>(info.Width),
                                 static_cast<std::int32_t>(info.Height));
    stream.SetPosition(offbits);
    DecodeRows(stream, info, *picture);
  }
  return picture;
}

void CheckBmpPictureSize(const TBitmap32 &bitmap) {
  if (bitmap.FWidth <= 0 || bitmap.FHeight <= 0)
    throw EKorviError("Cannot save an empty picture as a bitmap file");
  // Computed in 64 bits: the 54-byte header plus 4 bytes per pixel must fit the format's 32-bit
  // size fields.
  const std::int64_t bytes = std::int64_t(bitmap.FWidth) * bitmap.FHeight * 4;
  if (KFileHeaderSize + KInfoHeaderSize + bytes > 0xFFFFFFFFll)
    throw EKorviError("The picture is too large for a bitmap file");
}

void WriteBmpPicture(TStream &stream, const TBitmap32 &bitmap) {
  CheckBmpPictureSize(bitmap);
  const std::int64_t w = bitmap.FWidth;
  const std::int64_t h = bitmap.FHeight;
  // Cannot wrap, given the limit CheckBmpPictureSize enforces.
  const std::uint32_t imagebytes = static_cast<std::uint32_t>(w * h * 4);
  // Zero-filled, so the reserved bytes and both colour counts are written as 0.
  std::uint8_t head[KFileHeaderSize + KInfoHeaderSize] = {};
  head[0] = 'B';
  head[1] = 'M';
  PutU32(head + 2, static_cast<std::uint32_t>(sizeof head) + imagebytes);
  // Pixel data starts straight after the 54 header bytes, because a 32-bit picture has no palette.
  PutU32(head + 10, sizeof head);
  std::uint8_t *info = head + KFileHeaderSize;
  PutU32(info + 0, KInfoHeaderSize);
  PutU32(info + 4, static_cast<std::uint32_t>(w));
  PutU32(info + 8, static_cast<std::uint32_t>(h));  // positive: bottom-up rows
  PutU16(info + 12, 1);
  PutU16(info + 14, 32);
  PutU32(info + 16, BI_RGB);
  PutU32(info + 20, imagebytes);
  PutU32(info + 24, 2835);  // 72 dots per inch
  PutU32(info + 28, 2835);
  stream.WriteBuffer(head, sizeof head);

  // A row of 4-byte pixels is already a multiple of 4 bytes, so no padding is written.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w * 4));
  for (std::int64_t y = h - 1; y >= 0; --y) {
    const PRow s = bitmap.fRows[static_cast<std::size_t>(y)];
    // Little-endian IntColor puts blue, green and red in bytes 0 to 2, which is the order the
    // reader expects.
    for (std::int64_t x = 0; x < w; ++x) PutU32(&row[static_cast<std::size_t>(4 * x)], s[x]);
    stream.WriteBuffer(row.data(), static_cast<std::int64_t>(row.size()));
  }
}

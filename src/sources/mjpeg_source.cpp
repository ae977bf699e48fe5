#include "mjpeg_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "available_memory.h"
#include "jpeg_decoder.h"
#include "kernel_mode.h"
#include "korvi_error.h"
#include "my_streams.h"

namespace {

// Bytes read from the file at a time while looking for the end of a piece, and while
// passing over bytes that are not kept.
constexpr std::size_t KReadChunk = std::size_t(1) << 16;
constexpr std::size_t KSkipChunk = std::size_t(1) << 20;
// The share of the available memory that what is held ahead may take: the rest is the
// run's, for its canvases and sums.
constexpr std::int64_t KAheadShareDivisor = 4;
// Bytes per pixel of a decoded picture.
constexpr std::int64_t KPictureBytesPerPixel = 4;
constexpr std::int64_t KMiB = std::int64_t(1) << 20;
// The shortest limit on a piece's length, whatever the memory figures say.
constexpr std::int64_t KLeastPieceLimit = 4 * KMiB;
// A buffer larger than this is not kept for the next piece.
constexpr std::size_t KMaxSpareBytes = std::size_t(16) << 20;
// How many pieces' facts are remembered: more than the read-ahead holds.
constexpr std::size_t KKnownPieces = 4 * KReadAheadMax;

// The length of data[0, count) up to and including the first D9 that directly follows an
// FF, with afterff telling whether the byte before data[0] is an FF; 0 when none comes.
std::size_t EndMarker(const std::uint8_t *data, std::size_t count, bool afterff) {
  const std::uint8_t *from = data;
  const std::uint8_t *const last = data + count;
  while (from < last) {
    const auto *d9 = static_cast<const std::uint8_t *>(
        std::memchr(from, 0xD9, static_cast<std::size_t>(last - from)));
    if (!d9) return 0;
    if (d9 > data ? d9[-1] == 0xFF : afterff) return static_cast<std::size_t>(d9 - data) + 1;
    from = d9 + 1;
  }
  return 0;
}

}  // namespace

// The open file and its length when it was opened. Only a regular file is taken: a
// device or a FIFO has no length to bound the pieces by. It is read through the descriptor
// opened, so whatever happens to its name later (deleted, moved, another file put in its
// place) leaves the frames as they were.
class TMMPMJpegImagesSource::TPieceFile {
 public:
  explicit TPieceFile(const std::string &filename) : FName(filename), FFile(filename) {
    if (::fstat(FFile.Handle(), &FOpened) != 0)
      throw EKorviError("Cannot open file \"" + filename + "\". " + std::strerror(errno));
    FChangeTime = FOpened.st_ctim;
    FLinks = LinksOf(FOpened);
  }

  const std::string &Name() const { return FName; }
  std::size_t Size() const { return static_cast<std::size_t>(FOpened.st_size); }

  // Whether the file opened still holds the bytes it held then: the same size and
  // modification time, and the same change time. A change time that moved alone (a
  // chmod) counts too, as it cannot be told from a rewrite in place that put the old
  // modification time back (cp -p, touch -r, rsync -t). Deleting, moving or replacing the
  // name moves the change time as well; that is told apart by the file's links (their
  // count, and whether the name still leads to it) and taken as the new change time.
  bool Unchanged() {
    struct stat now {};
    if (::fstat(FFile.Handle(), &now) != 0 || now.st_size != FOpened.st_size ||
        !SameFileTime(now.st_mtim, FOpened.st_mtim))
      return false;
    if (SameFileTime(now.st_ctim, FChangeTime)) return true;
    const TLinks links = LinksOf(now);
    if (links == FLinks) return false;
    FLinks = links;
    FChangeTime = now.st_ctim;
    return true;
  }

  // Reads the piece that starts at start into piece: its end (0 when no end marker
  // comes before the end of the file), its size and, in piece.bytes, the bytes the
  // decoder will read of it. Those are the piece's bytes while it holds at most limit; a
  // longer piece keeps none, and a piece that does not open as a JPEG stream does (FF D8)
  // keeps only its first two, all that the decoder reads of it. The end marker is the
  // first D9 that directly follows an FF inside the piece. What is read past the end is
  // left in tail, and taken from there by the next piece when it starts at it.
  void ReadPiece(std::size_t start, std::size_t limit, TPiece &piece, TReadTail &tail) const {
    std::vector<std::uint8_t> &bytes = piece.bytes;
    bytes.clear();
    std::vector<std::uint8_t> front, skipped;  // skipped: what is read but not kept
    if (tail.at == start) front.swap(tail.bytes);
    tail.bytes.clear();
    bool keep = true;
    bool afterff = false;  // the byte before the next chunk is an FF
    std::size_t pos = start;
    const std::size_t size = Size();
    while (pos < size) {
      const std::size_t want =
          !front.empty() ? front.size() : std::min(keep ? KReadChunk : KSkipChunk, size - pos);
      std::uint8_t *chunk;
      if (keep) {
        bytes.resize(bytes.size() + want);
        chunk = bytes.data() + bytes.size() - want;
      } else {
        skipped.resize(want);
        chunk = skipped.data();
      }
      std::size_t got = want;
      if (!front.empty())
        std::memcpy(chunk, front.data(), want);
      else
        got = FFile.ReadAt(static_cast<std::int64_t>(pos), chunk, want);
      front.clear();
      const std::size_t marker = EndMarker(chunk, got, afterff && pos > start);
      const std::size_t used = marker == 0 ? got : marker;
      if (marker != 0) {
        tail.at = pos + used;
        tail.bytes.assign(chunk + used, chunk + got);
      }
      if (keep) bytes.resize(bytes.size() - want + used);
      pos += used;
      if (marker != 0) {
        piece.end = pos;
        break;
      }
      if (got < want) break;  // the file has shrunk since it was opened
      afterff = chunk[got - 1] == 0xFF;
      if (keep && pos - start > limit) {
        std::vector<std::uint8_t>().swap(bytes);
        keep = false;
      } else if (keep && bytes.size() >= 2 && (bytes[0] != 0xFF || bytes[1] != 0xD8)) {
        bytes.resize(2);
        keep = false;
      }
    }
    piece.size = pos - start;
  }

 private:
  // How the file is linked into the folders: its link count, and whether its name still
  // leads to it.
  struct TLinks {
    nlink_t count = 0;
    bool named = false;
    bool operator==(const TLinks &) const = default;
  };

  TLinks LinksOf(const struct stat &file) const {
    struct stat named {};
    return {file.st_nlink, ::stat(FName.c_str(), &named) == 0 && named.st_dev == file.st_dev &&
                               named.st_ino == file.st_ino};
  }

  std::string FName;
  TRegularInputFile FFile;
  struct stat FOpened {};
  timespec FChangeTime{};  // the change time, as last explained
  TLinks FLinks;
};

namespace {

// Decodes a piece that was found whole.
void DecodePiece(TMMPMJpegImagesSource::TPiece &piece) {
  if (piece.end == 0 || piece.error || piece.bitmap) return;
  try {
    piece.bitmap = DecodeJpegFromMemory(piece.bytes.data(), piece.bytes.size());
  } catch (...) {
    piece.error = std::current_exception();
  }
}

std::int64_t PictureBytes(const TBitmap32 &picture) {
  return std::int64_t{picture.Width()} * picture.Height() * KPictureBytesPerPixel;
}

std::string MegabytesText(std::int64_t bytes) {
  return std::to_string((bytes + KMiB / 2) / KMiB) + " MB";
}

}  // namespace

TMMPMJpegImagesSource::TMMPMJpegImagesSource() = default;

TMMPMJpegImagesSource::~TMMPMJpegImagesSource() { DropAhead(); }

void TMMPMJpegImagesSource::DropAhead() {
  // Waits for the pieces in flight, which decode bytes of the file that is about to go.
  FAhead.Drop();
  FKnown.clear();
  FTail = {};
  FLastPictureBytes = 0;
  FHaveFirst = false;
  FFirst.reset();
}

std::int64_t TMMPMJpegImagesSource::Cost(std::size_t kept, bool declared, std::int32_t width,
                                         std::int32_t height) {
  std::int64_t cost = static_cast<std::int64_t>(kept);
  if (declared) cost += std::int64_t{width} * height * KPictureBytesPerPixel;
  return cost;
}

const TMMPMJpegImagesSource::TPieceFacts *TMMPMJpegImagesSource::Known(std::size_t start) const {
  for (const TPieceFacts &f : FKnown)
    if (f.start == start) return &f;
  return nullptr;
}

void TMMPMJpegImagesSource::Remember(const TPiece &piece) {
  std::erase_if(FKnown, [&](const TPieceFacts &f) { return f.start == piece.start; });
  if (FKnown.size() >= KKnownPieces) FKnown.erase(FKnown.begin());
  FKnown.push_back({piece.start, piece.end, piece.size, piece.bytes.size(), piece.declared,
                    piece.width, piece.height});
}

std::exception_ptr TMMPMJpegImagesSource::TooLongError() const {
  const std::string text =
      FPieceLimit < static_cast<std::size_t>(KMaxMJpegPieceBytes)
          ? "its data is longer than " + MegabytesText(static_cast<std::int64_t>(FPieceLimit)) +
                ", the most one picture's data may take of the memory available"
          : "its data is longer than " + MegabytesText(KMaxMJpegPieceBytes) +
                ", more than any picture this program decodes takes";
  return std::make_exception_ptr(EJpegError(text));
}

TMMPMJpegImagesSource::TPiece TMMPMJpegImagesSource::FindPiece(std::size_t start) {
  TPiece piece;
  piece.start = start;
  // A piece found too long before is refused again without reading it again.
  if (const TPieceFacts *f = Known(start); f && f->size > FPieceLimit) {
    piece.end = f->end;
    piece.size = f->size;
    piece.error = TooLongError();
    return piece;
  }
  if (!FSpareBytes.empty()) {
    piece.bytes = std::move(FSpareBytes.back());
    FSpareBytes.pop_back();
  }
  try {
    FFile->ReadPiece(start, FPieceLimit, piece, FTail);
  } catch (...) {
    // A failed read is the request's error; nothing is learnt of the piece.
    piece.error = std::current_exception();
    piece.end = 0;
    return piece;
  }
  if (piece.size > FPieceLimit) {
    std::vector<std::uint8_t>().swap(piece.bytes);
    piece.error = TooLongError();
  } else if (piece.end != 0)
    piece.declared =
        JpegDeclaredSize(piece.bytes.data(), piece.bytes.size(), piece.width, piece.height);
  Remember(piece);
  return piece;
}

void TMMPMJpegImagesSource::Hold(TPiece piece) {
  const std::size_t start = piece.start, end = piece.end;
  const auto cost = static_cast<std::int64_t>(piece.bytes.size());
  FAhead.Put(start, end, std::move(piece), cost);
}

void TMMPMJpegImagesSource::SpareBytes(std::vector<std::uint8_t> &bytes) {
  // A buffer is kept for the next piece only while it is of the size of ordinary pieces:
  // one huge piece must not hold its memory for the rest of the run.
  if (bytes.capacity() == 0 || bytes.capacity() > KMaxSpareBytes ||
      FSpareBytes.size() >= KReadAheadMax)
    return;
  FSpareBytes.push_back(std::move(bytes));
}

void TMMPMJpegImagesSource::FrameSizeOf(std::int32_t &width, std::int32_t &height) const {
  // As GetSubRect cuts it: the rectangle's size whatever the picture's.
  if (!FUseWorkRect) return;
  const std::int64_t w = std::int64_t{FWorkRect.Lastx} - FWorkRect.Begx + 1;
  const std::int64_t h = std::int64_t{FWorkRect.Lasty} - FWorkRect.Begy + 1;
  const bool empty = w < 1 || h < 1;
  width = empty ? 0 : static_cast<std::int32_t>(w);
  height = empty ? 0 : static_cast<std::int32_t>(h);
}

bool TMMPMJpegImagesSource::FitsFrameSize(std::int32_t width, std::int32_t height) const {
  if (FBitmapWidth == 0 && FBitmapHeight == 0) return true;
  FrameSizeOf(width, height);
  return width == FBitmapWidth && height == FBitmapHeight;
}

void TMMPMJpegImagesSource::DecodeAhead(std::size_t start, std::int32_t depth) {
  if (!FFile || FChanged || !FThreads) return;
  for (std::int32_t d = 0; d < depth; ++d) {
    if (start >= FFile->Size() || (start == 0 && FHaveFirst)) return;
    std::size_t next = 0;
    if (FAhead.Holds(start, next)) {
      start = next;
      if (start == 0) return;
      continue;
    }
    // The next picture most likely takes what the last one took: when that does not fit,
    // the piece is left for the request that reads it.
    const std::int64_t held = BytesHeldAhead();
    if (FAheadBudget >= 0 && (held >= FAheadBudget || held + FLastPictureBytes > FAheadBudget))
      return;
    // A piece found before that did not fit is not read again only to be found so again.
    if (const TPieceFacts *f = Known(start);
        f && f->size <= FPieceLimit && FAheadBudget >= 0 &&
        held + Cost(f->kept, f->declared, f->width, f->height) > FAheadBudget)
      return;
    // The piece is found here, which is quick; decoding goes to a thread. Counted before
    // it is decoded, a picture that does not fit, or whose headers declare another frame
    // size, waits undecoded for the request that reads it, when its bytes fit.
    TPiece piece = FindPiece(start);
    const std::size_t end = piece.end;
    const std::int64_t cost = Cost(piece.bytes.size(), piece.declared, piece.width, piece.height);
    if (end != 0 && !piece.error && (FAheadBudget < 0 || held + cost <= FAheadBudget) &&
        (!piece.declared || FitsFrameSize(piece.width, piece.height))) {
      FAhead.Start(
          start, end,
          [p = std::move(piece)]() mutable {
            DecodePiece(p);
            return std::move(p);
          },
          cost);
      start = end;
      continue;
    }
    if (FAheadBudget < 0 || held + static_cast<std::int64_t>(piece.bytes.size()) <= FAheadBudget)
      Hold(std::move(piece));
    else
      SpareBytes(piece.bytes);
    return;
  }
}

void TMMPMJpegImagesSource::RethrowNamingFrame(const std::exception_ptr &error) const {
  // One damaged piece ends a run; naming its frame lets the user choose a range around it.
  const std::string where =
      "Frame " + std::to_string(FCurFramePos + 1) + " of the MJPEG file \"" + FFileName + "\": ";
  try {
    std::rethrow_exception(error);
  } catch (const EJpegError &e) {
    throw EJpegError(where + e.what());
  } catch (const EKorviError &e) {
    throw EKorviError(where + e.what());
  }
}

void TMMPMJpegImagesSource::CheckUnchanged() {
  if (!FChanged && FFile->Unchanged()) return;
  // Nothing read before the change may come out after it, in either reading mode.
  FChanged = true;
  DropAhead();
  throw EKorviError("The MJPEG file \"" + FFile->Name() +
                    "\" changed while it was open; open it again");
}

TMMPMJpegImagesSource::TPiece TMMPMJpegImagesSource::TakePiece(std::size_t start) {
  if (std::optional<TPiece> ahead = FAhead.Take(start)) return std::move(*ahead);
  return FindPiece(start);
}

std::int64_t TMMPMJpegImagesSource::BytesHeldAhead() const {
  std::int64_t held = FHaveFirst ? PictureBytes(*FFirst) : 0;
  held += FAhead.HeldBytes();
  return held;
}

void TMMPMJpegImagesSource::SetStartFramePosition() {
  FReadPos = 0;
  FCurFramePos = 0;
  FThreads = TRunMode::Current().Threads;
  const std::int64_t available = AvailableMemoryBytes();
  FAheadBudget = available < 0 ? -1 : available / KAheadShareDivisor;
  // The memory figures move with the rest of the system; a piece of a few megabytes is
  // always taken.
  FPieceLimit = static_cast<std::size_t>(
      FAheadBudget < 0 ? KMaxMJpegPieceBytes
                       : std::clamp(FAheadBudget, KLeastPieceLimit, KMaxMJpegPieceBytes));
  DecodeAhead(0, 1);
}

void TMMPMJpegImagesSource::Init() {
  // A file that cannot be read leaves the source without bytes: every request then
  // gives no bitmap.
  DropAhead();
  FFile.reset();
  FChanged = false;
  SetStartFramePosition();
  FFile = std::make_unique<TPieceFile>(FFileName);
  SetStartFramePosition();
  AutoUpdateImageSize();
}

std::unique_ptr<TBitmap32> TMMPMJpegImagesSource::NextFrame(bool checksize) {
  // A piece runs from the read point up to and including the first D9 that directly
  // follows an FF inside the piece; bytes before a picture's FF D8 belong to the piece.
  if (!FFile) return nullptr;
  CheckUnchanged();
  const std::size_t start = FReadPos;
  if (start >= FFile->Size()) return nullptr;
  std::unique_ptr<TBitmap32> bitmap;
  if (start == 0 && FHaveFirst) {
    // The first frame again (every pass reads it twice): a copy of the one kept.
    FReadPos = FFirstEnd;
    bitmap = std::make_unique<TBitmap32>();
    bitmap->AssignOther(*FFirst);
    FLastPictureBytes = PictureBytes(*FFirst);
  } else {
    TPiece piece = TakePiece(start);
    // A piece read just now may hold bytes of a change made while it was read.
    CheckUnchanged();
    if (piece.end == 0) {
      // Bytes after the last end-of-image marker are never handed out.
      FReadPos = FFile->Size();
      if (piece.error) RethrowNamingFrame(piece.error);  // unreadable or too long
      return nullptr;
    }
    // The read point moves past the piece first, so that a piece the decoder rejects is
    // skipped by the next request.
    FReadPos = piece.end;
    if (checksize && piece.declared && !piece.error && !FitsFrameSize(piece.width, piece.height)) {
      // A frame of another size is refused from its headers, its picture never decoded.
      SpareBytes(piece.bytes);
      ++FCurFramePos;
      std::int32_t w = piece.width, h = piece.height;
      FrameSizeOf(w, h);
      CheckFrameSize(w, h);
      DecodeAhead(FReadPos, KReadAheadDepth);
      return nullptr;
    }
    DecodePiece(piece);
    SpareBytes(piece.bytes);
    if (piece.error) {
      DecodeAhead(FReadPos, KReadAheadDepth);
      RethrowNamingFrame(piece.error);
    }
    FLastPictureBytes = PictureBytes(*piece.bitmap);
    // The first frame is kept, when it fits the budget, before more is decoded ahead.
    if (start == 0 && FThreads &&
        (FAheadBudget < 0 || BytesHeldAhead() + PictureBytes(*piece.bitmap) <= FAheadBudget)) {
      FFirst = std::make_unique<TBitmap32>();
      FFirst->AssignOther(*piece.bitmap);
      FFirstEnd = piece.end;
      FHaveFirst = true;
    }
    bitmap = std::move(piece.bitmap);
  }
  if (FUseWorkRect) bitmap = bitmap->GetSubRect(FWorkRect);
  ++FCurFramePos;
  // The frame size is known before more is decoded ahead: the first frame sets it.
  const bool sizeok = !checksize || CheckFrameSize(*bitmap);
  DecodeAhead(FReadPos, KReadAheadDepth);
  if (!sizeok) return nullptr;
  return bitmap;
}

std::unique_ptr<TBitmap32> TMMPMJpegImagesSource::GetNextBitmapBasic() { return NextFrame(false); }

std::unique_ptr<TBitmap32> TMMPMJpegImagesSource::GetNextBitmap() { return NextFrame(true); }

bool TMMPMJpegImagesSource::DeclaredPictureSize(std::int32_t &width, std::int32_t &height) {
  if (!FFile || FChanged || FReadPos >= FFile->Size()) return false;
  if (FReadPos == 0 && FHaveFirst) return PictureSizeOf(FFirst.get(), width, height);
  if (!Known(FReadPos)) {
    // Found now, the piece waits for the request that reads it. One held without its facts
    // (they are remembered for the last few pieces found) tells them when it is taken.
    std::size_t next = 0;
    if (!FAhead.Holds(FReadPos, next)) {
      Hold(FindPiece(FReadPos));
    } else {
      TPiece piece = std::move(*FAhead.Take(FReadPos));
      Remember(piece);
      const std::size_t start = piece.start, end = piece.end;
      const std::int64_t cost = static_cast<std::int64_t>(piece.bytes.size()) +
                                (piece.bitmap ? PictureBytes(*piece.bitmap) : 0);
      FAhead.Put(start, end, std::move(piece), cost);
    }
  }
  const TPieceFacts *f = Known(FReadPos);
  if (!f || !f->declared || f->end == 0 || f->size > FPieceLimit) return false;
  width = f->width;
  height = f->height;
  return true;
}

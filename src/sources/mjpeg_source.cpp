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

// Bytes read from the file at a time while looking for the end of a piece.
constexpr std::size_t KReadChunk = std::size_t(1) << 16;
// The share of the available memory that what is held ahead may take: the rest is the
// run's, for its canvases and sums.
constexpr std::int64_t KAheadShareDivisor = 4;
// Bytes per pixel of a decoded picture.
constexpr std::int64_t KPictureBytesPerPixel = 4;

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
        !SameTime(now.st_mtim, FOpened.st_mtim))
      return false;
    if (SameTime(now.st_ctim, FChangeTime)) return true;
    const TLinks links = LinksOf(now);
    if (links == FLinks) return false;
    FLinks = links;
    FChangeTime = now.st_ctim;
    return true;
  }

  // The piece that starts at start: its bytes up to and including the first D9 that
  // directly follows an FF inside it. False when no such D9 comes before the end.
  bool ReadPiece(std::size_t start, std::vector<std::uint8_t> &bytes, std::size_t &end) const {
    bytes.clear();
    std::size_t pos = start;
    const std::size_t size = Size();
    while (pos < size) {
      const std::size_t want = std::min(KReadChunk, size - pos);
      const std::size_t had = bytes.size();
      bytes.resize(had + want);
      const std::size_t got =
          FFile.ReadAt(static_cast<std::int64_t>(pos), bytes.data() + had, want);
      bytes.resize(had + got);
      // The FF of the marker may be the last byte of the previous chunk.
      for (std::size_t i = std::max<std::size_t>(had, 1); i < bytes.size(); ++i) {
        if (bytes[i] == 0xD9 && bytes[i - 1] == 0xFF) {
          bytes.resize(i + 1);
          end = start + i + 1;
          return true;
        }
      }
      if (got < want) break;
      pos += got;
    }
    return false;
  }

 private:
  // How the file is linked into the folders: its link count, and whether its name still
  // leads to it.
  struct TLinks {
    nlink_t count = 0;
    bool named = false;
    bool operator==(const TLinks &) const = default;
  };

  static bool SameTime(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }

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

// Finds the piece that starts at start and reads its bytes into piece.bytes; piece.end
// stays 0 when no end marker comes, and a failed read is kept in piece.error.
void FindPiece(const TMMPMJpegImagesSource::TPieceFile &file, std::size_t start,
               TMMPMJpegImagesSource::TPiece &piece) {
  piece.start = start;
  piece.end = 0;
  try {
    std::size_t end = 0;
    if (file.ReadPiece(start, piece.bytes, end)) piece.end = end;
  } catch (...) {
    piece.error = std::current_exception();
  }
}

std::int64_t PictureBytes(const TBitmap32 &picture) {
  return std::int64_t{picture.Width()} * picture.Height() * KPictureBytesPerPixel;
}

// The memory a piece that FindPiece found takes once decoded: its bytes and, when its
// headers declare a picture the decoder takes, that picture.
std::int64_t PieceCost(const TMMPMJpegImagesSource::TPiece &piece) {
  std::int64_t cost = static_cast<std::int64_t>(piece.bytes.size());
  std::int32_t w = 0, h = 0;
  if (piece.end != 0 && !piece.error &&
      JpegDeclaredSize(piece.bytes.data(), piece.bytes.size(), w, h))
    cost += std::int64_t{w} * h * KPictureBytesPerPixel;
  return cost;
}

// Decodes a piece that FindPiece found.
void DecodePiece(TMMPMJpegImagesSource::TPiece &piece) {
  if (piece.end == 0 || piece.error) return;
  try {
    piece.bitmap = DecodeJpegFromMemory(piece.bytes.data(), piece.bytes.size());
  } catch (...) {
    piece.error = std::current_exception();
  }
}

}  // namespace

TMMPMJpegImagesSource::TMMPMJpegImagesSource() = default;

TMMPMJpegImagesSource::~TMMPMJpegImagesSource() { DropAhead(); }

void TMMPMJpegImagesSource::DropAhead() {
  // Waits for the pieces in flight; they read the file that is about to go.
  FAhead.Drop();
  FUnfitStart = KNoPiece;
  FHaveFirst = false;
  FFirst.reset();
}

void TMMPMJpegImagesSource::DecodeAhead(bool threads, std::size_t start, std::int32_t depth) {
  if (!FFile || FChanged || !threads) return;
  for (std::int32_t d = 0; d < depth; ++d) {
    if (start >= FFile->Size() || (start == 0 && FHaveFirst)) return;
    std::size_t next = 0;
    if (FAhead.Holds(start, next)) {
      start = next;
      if (start == 0) return;
      continue;
    }
    // A piece found too large before is not read again only to be found so again.
    if (start == FUnfitStart && FAheadBudget >= 0 && BytesHeldAhead() + FUnfitCost > FAheadBudget)
      return;
    // The piece's bounds are found here, which is quick; decoding goes to a thread.
    TPiece piece;
    if (!FSpareBytes.empty()) {
      piece.bytes = std::move(FSpareBytes.back());
      FSpareBytes.pop_back();
    }
    FindPiece(*FFile, start, piece);
    // Counted before it is decoded: a picture that does not fit is left for the request
    // that needs it.
    const std::int64_t cost = PieceCost(piece);
    if (FAheadBudget >= 0 && BytesHeldAhead() + cost > FAheadBudget) {
      FSpareBytes.push_back(std::move(piece.bytes));
      FUnfitStart = start;
      FUnfitCost = cost;
      return;
    }
    const std::size_t end = piece.end;
    if (end == 0) {
      FAhead.Put(start, end, std::move(piece), cost);
      return;
    }
    FAhead.Start(
        start, end,
        [p = std::move(piece)]() mutable {
          DecodePiece(p);
          return std::move(p);
        },
        cost);
    start = end;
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
  TPiece piece;
  if (!FSpareBytes.empty()) {
    piece.bytes = std::move(FSpareBytes.back());
    FSpareBytes.pop_back();
  }
  FindPiece(*FFile, start, piece);
  DecodePiece(piece);
  return piece;
}

std::int64_t TMMPMJpegImagesSource::BytesHeldAhead() const {
  std::int64_t held = FHaveFirst ? PictureBytes(*FFirst) : 0;
  held += FAhead.HeldBytes();
  return held;
}

void TMMPMJpegImagesSource::SetStartFramePosition() {
  FReadPos = 0;
  FCurFramePos = 0;
  const std::int64_t available = AvailableMemoryBytes();
  FAheadBudget = available < 0 ? -1 : available / KAheadShareDivisor;
  DecodeAhead(TRunMode::Current().Threads, 0, 1);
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

std::unique_ptr<TBitmap32> TMMPMJpegImagesSource::GetNextBitmapBasic() {
  // A piece runs from the read point up to and including the first D9 that directly
  // follows an FF inside the piece; bytes before a picture's FF D8 belong to the piece.
  if (!FFile) return nullptr;
  CheckUnchanged();
  const bool threads = TRunMode::Current().Threads;
  const std::size_t start = FReadPos;
  if (start >= FFile->Size()) return nullptr;
  std::unique_ptr<TBitmap32> bitmap;
  std::size_t end;
  if (start == 0 && FHaveFirst) {
    // The first frame again (every pass reads it twice): a copy of the one kept.
    end = FFirstEnd;
    bitmap = std::make_unique<TBitmap32>();
    bitmap->AssignOther(*FFirst);
  } else {
    TPiece piece = TakePiece(start);
    // A piece read just now may hold bytes of a change made while it was read.
    CheckUnchanged();
    if (piece.end == 0) {
      // Bytes after the last end-of-image marker are never handed out.
      FReadPos = FFile->Size();
      if (piece.error) RethrowNamingFrame(piece.error);  // the file could not be read
      return nullptr;
    }
    end = piece.end;
    FSpareBytes.push_back(std::move(piece.bytes));
    // The first frame is kept, when it fits the budget, before more is decoded ahead.
    if (start == 0 && !piece.error && threads &&
        (FAheadBudget < 0 ||
         BytesHeldAhead() + PictureBytes(*piece.bitmap) <= FAheadBudget)) {
      FFirst = std::make_unique<TBitmap32>();
      FFirst->AssignOther(*piece.bitmap);
      FFirstEnd = end;
      FHaveFirst = true;
    }
    // The read point moves past the piece first, so that a piece the decoder rejects is
    // skipped by the next request.
    FReadPos = end;
    DecodeAhead(threads, FReadPos, KReadAheadDepth);
    if (piece.error) RethrowNamingFrame(piece.error);
    bitmap = std::move(piece.bitmap);
  }
  FReadPos = end;
  DecodeAhead(threads, FReadPos, KReadAheadDepth);
  if (FUseWorkRect) bitmap = bitmap->GetSubRect(FWorkRect);
  ++FCurFramePos;
  return bitmap;
}

bool TMMPMJpegImagesSource::DeclaredPictureSize(std::int32_t &width, std::int32_t &height) {
  if (!FFile) return false;
  if (FReadPos == 0 && FHaveFirst) return PictureSizeOf(FFirst.get(), width, height);
  TPiece piece;
  FindPiece(*FFile, FReadPos, piece);
  if (piece.end == 0 || piece.error) return false;
  return JpegDeclaredSize(piece.bytes.data(), piece.bytes.size(), width, height);
}

std::unique_ptr<TBitmap32> TMMPMJpegImagesSource::GetNextBitmap() {
  std::unique_ptr<TBitmap32> bitmap = GetNextBitmapBasic();
  // Every frame must have the first frame's size; one that does not ends the frames.
  if (!bitmap || !CheckFrameSize(*bitmap)) return nullptr;
  return bitmap;
}

#include "mjpeg_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "jpeg_decoder.h"
#include "kernel_mode.h"
#include "korvi_error.h"

namespace {

// Bytes read from the file at a time while looking for the end of a piece.
constexpr std::size_t KReadChunk = std::size_t(1) << 16;
// Pieces decoded ahead at most: the next one, and the first one after a rewind.
constexpr std::size_t KMaxAhead = 2;

}  // namespace

// The open file and its length when it was opened; read from any thread.
class TMMPMJpegImagesSource::TPieceFile {
 public:
  explicit TPieceFile(const std::string &filename) : FName(filename) {
    FHandle = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
    if (FHandle < 0)
      throw EKorviError("Cannot open file \"" + filename + "\". " + std::strerror(errno));
    struct stat st {};
    if (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int err = errno;
      ::close(FHandle);
      throw EKorviError("Cannot read file \"" + filename + "\". " +
                        std::strerror(S_ISREG(st.st_mode) ? err : EISDIR));
    }
    FSize = static_cast<std::size_t>(st.st_size);
  }
  ~TPieceFile() { ::close(FHandle); }
  TPieceFile(const TPieceFile &) = delete;
  TPieceFile &operator=(const TPieceFile &) = delete;

  std::size_t Size() const { return FSize; }

  // The piece that starts at start: its bytes up to and including the first D9 that
  // directly follows an FF inside it. False when no such D9 comes before the end.
  bool ReadPiece(std::size_t start, std::vector<std::uint8_t> &bytes, std::size_t &end) const {
    bytes.clear();
    std::size_t pos = start;
    while (pos < FSize) {
      const std::size_t want = std::min(KReadChunk, FSize - pos);
      const std::size_t had = bytes.size();
      bytes.resize(had + want);
      std::size_t got = 0;
      while (got < want) {
        const ssize_t n =
            ::pread(FHandle, bytes.data() + had + got, want - got, static_cast<off_t>(pos + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EKorviError("Cannot read file \"" + FName + "\". " + std::strerror(errno));
        if (n == 0) break;  // the file has shrunk since it was opened
        got += static_cast<std::size_t>(n);
      }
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
  std::string FName;
  int FHandle = -1;
  std::size_t FSize = 0;
};

// One long-lived thread that decodes the pieces asked for, in order. Keeping the thread
// keeps its memory warm: a fresh thread per piece decodes markedly slower.
class TMMPMJpegImagesSource::TDecodeThread {
 public:
  TDecodeThread() : FThread([this] { Loop(); }) {}
  ~TDecodeThread() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FWake.notify_one();
    FThread.join();
  }
  TDecodeThread(const TDecodeThread &) = delete;
  TDecodeThread &operator=(const TDecodeThread &) = delete;

  std::future<TPiece> Post(std::function<TPiece()> job) {
    std::packaged_task<TPiece()> task(std::move(job));
    std::future<TPiece> res = task.get_future();
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FJobs.push_back(std::move(task));
    }
    FWake.notify_one();
    return res;
  }

 private:
  void Loop() {
    for (;;) {
      std::packaged_task<TPiece()> task;
      {
        std::unique_lock<std::mutex> lock(FMutex);
        FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
        if (FJobs.empty()) return;  // stopping, nothing left
        task = std::move(FJobs.front());
        FJobs.pop_front();
      }
      task();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<std::packaged_task<TPiece()>> FJobs;
  bool FStop = false;
  std::thread FThread;
};

namespace {

TMMPMJpegImagesSource::TPiece LoadPiece(const TMMPMJpegImagesSource::TPieceFile &file,
                                        std::size_t start) {
  TMMPMJpegImagesSource::TPiece piece;
  piece.start = start;
  try {
    // Kept per thread, so that its pages stay with it from piece to piece.
    thread_local std::vector<std::uint8_t> bytes;
    std::size_t end = 0;
    if (!file.ReadPiece(start, bytes, end)) return piece;
    piece.end = end;
    piece.bitmap = DecodeJpegFromMemory(bytes.data(), bytes.size());
  } catch (...) {
    piece.error = std::current_exception();
  }
  return piece;
}

}  // namespace

TMMPMJpegImagesSource::TMMPMJpegImagesSource() = default;

TMMPMJpegImagesSource::~TMMPMJpegImagesSource() { DropAhead(); }

void TMMPMJpegImagesSource::DropAhead() {
  // Waits for the pieces in flight; they read the file that is about to go.
  for (TAhead &a : FAhead) a.piece.wait();
  FAhead.clear();
}

void TMMPMJpegImagesSource::DecodeAhead(std::size_t start) {
  if (!FFile || start >= FFile->Size() || UseReferenceKernels()) return;
  for (const TAhead &a : FAhead)
    if (a.start == start) return;
  if (FAhead.size() >= KMaxAhead) {
    FAhead.front().piece.wait();
    FAhead.erase(FAhead.begin());
  }
  std::shared_ptr<const TPieceFile> file = FFile;
  FAhead.push_back(
      {start, std::async(std::launch::async, [file, start] { return LoadPiece(*file, start); })});
}

void TMMPMJpegImagesSource::SetStartFramePosition() {
  FReadPos = 0;
  FCurFramePos = 0;
  DecodeAhead(0);
}

void TMMPMJpegImagesSource::Init() {
  // A file that cannot be read leaves the source without bytes: every request then
  // gives no bitmap.
  DropAhead();
  FFile.reset();
  SetStartFramePosition();
  FFile = std::make_shared<const TPieceFile>(FFileName);
  SetStartFramePosition();
  AutoUpdateImageSize();
}

std::unique_ptr<TBitmap32> TMMPMJpegImagesSource::GetNextBitmapBasic() {
  // A piece runs from the read point up to and including the first D9 that directly
  // follows an FF inside the piece; bytes before a picture's FF D8 belong to the piece.
  if (!FFile) return nullptr;
  const std::size_t start = FReadPos;
  if (start >= FFile->Size()) return nullptr;
  TPiece piece;
  bool ahead = false;
  for (std::size_t i = 0; i < FAhead.size(); ++i) {
    if (FAhead[i].start != start) continue;
    piece = FAhead[i].piece.get();
    FAhead.erase(FAhead.begin() + static_cast<std::ptrdiff_t>(i));
    ahead = true;
    break;
  }
  if (!ahead) piece = LoadPiece(*FFile, start);
  if (piece.end == 0) {
    // Bytes after the last end-of-image marker are never handed out.
    FReadPos = FFile->Size();
    if (piece.error) std::rethrow_exception(piece.error);  // the file could not be read
    return nullptr;
  }
  // The read point moves past the piece first, so that a piece the decoder rejects is
  // skipped by the next request.
  FReadPos = piece.end;
  DecodeAhead(FReadPos);
  if (piece.error) std::rethrow_exception(piece.error);
  std::unique_ptr<TBitmap32> bitmap = std::move(piece.bitmap);
  if (FUseWorkRect) bitmap = bitmap->GetSubRect(FWorkRect);
  ++FCurFramePos;
  return bitmap;
}

std::unique_ptr<TBitmap32> TMMPMJpegImagesSource::GetNextBitmap() {
  std::unique_ptr<TBitmap32> bitmap = GetNextBitmapBasic();
  // Every frame must have the first frame's size; one that does not ends the frames.
  if (!bitmap || !CheckFrameSize(*bitmap)) return nullptr;
  return bitmap;
}

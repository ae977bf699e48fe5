#include "jpeg_encoder.h"

#include <csetjmp>
#include <cstring>
#include <exception>
#include <memory>

#include "korvi_error.h"
#include "my_streams.h"

// clang-format off
// jpeglib.h expects FILE to be declared before it.
#include <cstdio>
#include <jpeglib.h>
// clang-format on

namespace {

// Compressed bytes go out in chunks of this size.
constexpr std::size_t KChunkSize = 64 * 1024;

// Takes one chunk of compressed bytes; false when it failed. Must not throw: it is
// called from inside libjpeg.
using TBytesSink = bool (*)(void *context, const std::uint8_t *bytes, std::size_t count);

// Everything the encode touches lives here, outside the frame that calls setjmp, and
// nothing in it has a destructor, so a longjmp out of libjpeg leaves nothing behind.
struct TEncodeJob {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  jpeg_destination_mgr dest;
  std::jmp_buf jmp;
  const PRow *rows;
  std::int32_t width;
  std::int32_t height;
  int quality;
  TBytesSink sink;
  void *sinkcontext;
  bool created;
  JOCTET chunk[KChunkSize];
  char message[JMSG_LENGTH_MAX + 64];
};

[[noreturn]] void FailWith(TEncodeJob *job, const char *text) {
  std::snprintf(job->message, sizeof(job->message), "%s", text);
  std::longjmp(job->jmp, 1);
}

// libjpeg's fatal errors come here instead of exit(): keep the text and jump back.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto *job = static_cast<TEncodeJob *>(cinfo->client_data);
  (*cinfo->err->format_message)(cinfo, job->message);
  std::longjmp(job->jmp, 1);
}

// Warnings are not printed to stderr.
void OutputMessage(j_common_ptr) {}

TEncodeJob *JobOf(j_compress_ptr cinfo) { return static_cast<TEncodeJob *>(cinfo->client_data); }

void InitDestination(j_compress_ptr cinfo) {
  TEncodeJob *job = JobOf(cinfo);
  job->dest.next_output_byte = job->chunk;
  job->dest.free_in_buffer = KChunkSize;
}

// Called when the chunk is full: the whole chunk goes out, whatever free_in_buffer says.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  TEncodeJob *job = JobOf(cinfo);
  if (!job->sink(job->sinkcontext, job->chunk, KChunkSize))
    FailWith(job, "The JPEG stream could not be written");
  InitDestination(cinfo);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  TEncodeJob *job = JobOf(cinfo);
  const std::size_t count = KChunkSize - job->dest.free_in_buffer;
  if (count > 0 && !job->sink(job->sinkcontext, job->chunk, count))
    FailWith(job, "The JPEG stream could not be written");
}

// The C-style core: only plain data in this frame, every libjpeg call inside it.
bool RunEncode(TEncodeJob *job) noexcept {
  if (setjmp(job->jmp) != 0) {
    if (job->created) jpeg_destroy_compress(&job->cinfo);
    job->created = false;
    return false;
  }

  job->cinfo.err = jpeg_std_error(&job->jerr);
  job->jerr.error_exit = ErrorExit;
  job->jerr.output_message = OutputMessage;
  job->cinfo.client_data = job;
  jpeg_create_compress(&job->cinfo);
  job->created = true;
  job->cinfo.client_data = job;

  job->dest.init_destination = InitDestination;
  job->dest.empty_output_buffer = EmptyOutputBuffer;
  job->dest.term_destination = TermDestination;
  job->cinfo.dest = &job->dest;

  job->cinfo.image_width = static_cast<JDIMENSION>(job->width);
  job->cinfo.image_height = static_cast<JDIMENSION>(job->height);
  job->cinfo.input_components = 3;
  job->cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&job->cinfo);
  jpeg_set_quality(&job->cinfo, job->quality, TRUE);
  jpeg_start_compress(&job->cinfo, TRUE);

  const JDIMENSION width = job->cinfo.image_width;
  JSAMPARRAY line = (*job->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&job->cinfo),
                                                    JPOOL_IMAGE, width * 3, 1);
  while (job->cinfo.next_scanline < job->cinfo.image_height) {
    const IntColor *src = job->rows[job->cinfo.next_scanline];
    JSAMPLE *dst = line[0];
    for (JDIMENSION x = 0; x < width; ++x, dst += 3) {
      const IntColor p = src[x];
      dst[0] = static_cast<JSAMPLE>(PixelByte(p, 2));
      dst[1] = static_cast<JSAMPLE>(PixelByte(p, 1));
      dst[2] = static_cast<JSAMPLE>(PixelByte(p, 0));
    }
    if (jpeg_write_scanlines(&job->cinfo, line, 1) != 1)
      FailWith(job, "JPEG encoder took no picture row");
  }

  jpeg_finish_compress(&job->cinfo);
  jpeg_destroy_compress(&job->cinfo);
  job->created = false;
  return true;
}

// The writer and what it raised; lives in the caller's frame, above the setjmp.
struct TWriterSink {
  const TJpegWriter *write;
  std::exception_ptr error;
};

bool CallWriter(void *context, const std::uint8_t *bytes, std::size_t count) {
  auto *sink = static_cast<TWriterSink *>(context);
  try {
    (*sink->write)(bytes, count);
    return true;
  } catch (...) {
    sink->error = std::current_exception();
    return false;
  }
}

void CheckEncodeArguments(const TBitmap32 &bitmap, int quality) {
  CheckJpegPictureSize(bitmap);
  if (quality < 1 || quality > 100)
    throw EKorviError("JPEG quality must be from 1 to 100, not " + std::to_string(quality));
}

}  // namespace

void CheckJpegPictureSize(const TBitmap32 &bitmap) {
  if (bitmap.FWidth <= 0 || bitmap.FHeight <= 0)
    throw EKorviError("Cannot write an empty picture (" + std::to_string(bitmap.FWidth) + " x " +
                      std::to_string(bitmap.FHeight) + ") as JPEG");
  if (bitmap.FWidth > KMaxJpegSide || bitmap.FHeight > KMaxJpegSide)
    throw EKorviError("Picture size " + std::to_string(bitmap.FWidth) + " x " +
                      std::to_string(bitmap.FHeight) + " is too large for JPEG (at most " +
                      std::to_string(KMaxJpegSide) + " pixels a side)");
}

void EncodeJpegTo(const TBitmap32 &bitmap, int quality, const TJpegWriter &write) {
  CheckEncodeArguments(bitmap, quality);
  TWriterSink sink{&write, nullptr};
  auto job = std::make_unique<TEncodeJob>();
  job->rows = bitmap.fRows.data();
  job->width = bitmap.FWidth;
  job->height = bitmap.FHeight;
  job->quality = quality;
  job->sink = CallWriter;
  job->sinkcontext = &sink;
  job->created = false;
  if (RunEncode(job.get())) return;
  if (sink.error) std::rethrow_exception(sink.error);
  throw EKorviError(job->message);
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap32 &bitmap, int quality) {
  std::vector<std::uint8_t> bytes;
  EncodeJpegTo(bitmap, quality, [&bytes](const std::uint8_t *data, std::size_t count) {
    bytes.insert(bytes.end(), data, data + count);
  });
  return bytes;
}

void SaveJpegFile(const TBitmap32 &bitmap, const std::string &filename, int quality) {
  // Refused pictures and qualities raise before the temporary file is made.
  CheckEncodeArguments(bitmap, quality);
  SaveFileReplacing(filename, [&](TStream &stream) {
    EncodeJpegTo(bitmap, quality, [&stream](const std::uint8_t *data, std::size_t count) {
      stream.WriteBuffer(data, static_cast<std::int64_t>(count));
    });
  });
}

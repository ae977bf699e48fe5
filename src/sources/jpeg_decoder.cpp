#include "jpeg_decoder.h"

#include <csetjmp>
#include <exception>

// clang-format off
// jpeglib.h expects FILE to be declared before it.
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "my_streams.h"

namespace {

// Grey pictures are quantised to this many levels.
constexpr int KGreyLevels = 236;

// A progressive stream may hold any number of scans, each a full pass over the picture;
// a small hostile file could keep the decoder busy for hours.
constexpr int KMaxScans = 1000;

// Hands out the row table of a new width x height picture, or nullptr when it could not
// be made. Must not throw: it is called between setjmp and the end of the decode.
using TRowsSink = PRow *(*)(void *context, std::int32_t width, std::int32_t height);

// Everything the decode touches lives here, outside the frame that calls setjmp, and
// nothing in it has a destructor, so a longjmp out of libjpeg leaves nothing behind.
struct TDecodeJob {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  jpeg_progress_mgr progress;
  std::jmp_buf jmp;
  const unsigned char *data;
  unsigned long size;
  TRowsSink sink;
  void *sinkcontext;
  bool created;
  char message[JMSG_LENGTH_MAX + 64];
};

enum TDecodeResult { drOk, drFailed, drSinkFailed };

[[noreturn]] void FailWith(TDecodeJob *job, const char *text) {
  std::snprintf(job->message, sizeof(job->message), "%s", text);
  std::longjmp(job->jmp, 1);
}

// libjpeg's fatal errors come here instead of exit(): keep the text and jump back.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto *job = static_cast<TDecodeJob *>(cinfo->client_data);
  (*cinfo->err->format_message)(cinfo, job->message);
  std::longjmp(job->jmp, 1);
}

// Warnings (corrupt entropy data, a premature end) are tolerated silently, as libjpeg
// itself does; nothing is printed to stderr.
void OutputMessage(j_common_ptr) {}

void ProgressMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > KMaxScans)
    FailWith(static_cast<TDecodeJob *>(cinfo->client_data), "JPEG picture has too many scans");
}

// The C-style core: only plain data in this frame, every libjpeg call inside it.
TDecodeResult RunDecode(TDecodeJob *job) noexcept {
  if (setjmp(job->jmp) != 0) {
    if (job->created) jpeg_destroy_decompress(&job->cinfo);
    job->created = false;
    return drFailed;
  }

  job->cinfo.err = jpeg_std_error(&job->jerr);
  job->jerr.error_exit = ErrorExit;
  job->jerr.output_message = OutputMessage;
  job->cinfo.client_data = job;
  jpeg_create_decompress(&job->cinfo);
  job->created = true;
  job->cinfo.client_data = job;
  job->progress.progress_monitor = ProgressMonitor;
  job->cinfo.progress = &job->progress;

  jpeg_mem_src(&job->cinfo, job->data, job->size);
  jpeg_read_header(&job->cinfo, TRUE);

  switch (job->cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      job->cinfo.out_color_space = JCS_GRAYSCALE;
      job->cinfo.quantize_colors = TRUE;
      job->cinfo.desired_number_of_colors = KGreyLevels;
      job->cinfo.dither_mode = JDITHER_FS;
      // A single component always takes the one-pass quantiser.
      job->cinfo.two_pass_quantize = FALSE;
      break;
    case JCS_YCbCr:
    case JCS_RGB: job->cinfo.out_color_space = JCS_RGB; break;
    case JCS_CMYK:
    case JCS_YCCK: FailWith(job, "CMYK JPEG pictures are not supported");
    default: FailWith(job, "JPEG pictures of this colour space are not supported");
  }
  job->cinfo.dct_method = JDCT_FLOAT;

  jpeg_calc_output_dimensions(&job->cinfo);
  const JDIMENSION width = job->cinfo.output_width;
  const JDIMENSION height = job->cinfo.output_height;
  if (width == 0 || height == 0 || width > static_cast<JDIMENSION>(KMaxBitmapSide) ||
      height > static_cast<JDIMENSION>(KMaxBitmapSide) ||
      std::int64_t(width) * std::int64_t(height) > KMaxJpegPixels) {
    char text[128];
    std::snprintf(text, sizeof(text), "JPEG picture size %u x %u is not supported",
                  static_cast<unsigned>(width), static_cast<unsigned>(height));
    FailWith(job, text);
  }
  // libjpeg fills what the data leaves out, so a header alone could make us allocate,
  // clear and process a huge picture; a real picture never packs this densely.
  if (std::int64_t(width) * std::int64_t(height) >
      KMaxJpegPixelsPerByte * static_cast<std::int64_t>(job->size)) {
    char text[192];
    std::snprintf(text, sizeof(text),
                  "JPEG picture declares %u x %u pixels, far more than its %lu bytes can hold",
                  static_cast<unsigned>(width), static_cast<unsigned>(height), job->size);
    FailWith(job, text);
  }

  // The bitmap is made before libjpeg allocates its own working buffers.
  PRow *rows = job->sink(job->sinkcontext, static_cast<std::int32_t>(width),
                         static_cast<std::int32_t>(height));
  if (rows == nullptr) {
    jpeg_destroy_decompress(&job->cinfo);
    job->created = false;
    return drSinkFailed;
  }

  jpeg_start_decompress(&job->cinfo);
  const int components = job->cinfo.output_components;
  const bool quantised = job->cinfo.quantize_colors != FALSE;
  if ((quantised && components != 1) || (!quantised && components != 3))
    FailWith(job, "Unexpected JPEG decoder output");
  JSAMPARRAY line =
      (*job->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&job->cinfo), JPOOL_IMAGE,
                                      width * static_cast<JDIMENSION>(components), 1);
  const JSAMPLE *greymap = quantised ? job->cinfo.colormap[0] : nullptr;

  while (job->cinfo.output_scanline < height) {
    const JDIMENSION y = job->cinfo.output_scanline;
    if (jpeg_read_scanlines(&job->cinfo, line, 1) != 1)
      FailWith(job, "JPEG decoder delivered no picture row");
    const JSAMPLE *src = line[0];
    PRow dst = rows[y];
    if (quantised) {
      for (JDIMENSION x = 0; x < width; ++x) {
        const IntColor v = greymap[src[x]];
        dst[x] = v | (v << 8) | (v << 16);
      }
    } else {
      for (JDIMENSION x = 0; x < width; ++x, src += 3)
        dst[x] = IntColor(src[2]) | (IntColor(src[1]) << 8) | (IntColor(src[0]) << 16);
    }
  }

  jpeg_finish_decompress(&job->cinfo);
  jpeg_destroy_decompress(&job->cinfo);
  job->created = false;
  return drOk;
}

struct TBitmapSink {
  std::unique_ptr<TBitmap32> bitmap;
  std::exception_ptr error;
};

PRow *MakeBitmapRows(void *context, std::int32_t width, std::int32_t height) {
  auto *sink = static_cast<TBitmapSink *>(context);
  try {
    sink->bitmap = std::make_unique<TBitmap32>();
    sink->bitmap->SetSize(width, height);
    return sink->bitmap->fRows.data();
  } catch (...) {
    sink->error = std::current_exception();
    sink->bitmap.reset();
    return nullptr;
  }
}

struct TSizeSink {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Notes the size and declines the picture, which ends the decode before any pixel.
PRow *NoteSize(void *context, std::int32_t width, std::int32_t height) {
  auto *sink = static_cast<TSizeSink *>(context);
  sink->width = width;
  sink->height = height;
  return nullptr;
}

}  // namespace

bool JpegDeclaredSize(const std::uint8_t *data, std::size_t size, std::int32_t &width,
                      std::int32_t &height) {
  TSizeSink sink;
  auto job = std::make_unique<TDecodeJob>();
  job->data = data;
  job->size = static_cast<unsigned long>(size);
  job->sink = NoteSize;
  job->sinkcontext = &sink;
  if (RunDecode(job.get()) != drSinkFailed) return false;
  width = sink.width;
  height = sink.height;
  return true;
}

std::unique_ptr<TBitmap32> DecodeJpegFromMemory(const std::uint8_t *data, std::size_t size) {
  TBitmapSink sink;
  auto job = std::make_unique<TDecodeJob>();
  job->data = data;
  job->size = static_cast<unsigned long>(size);
  job->sink = MakeBitmapRows;
  job->sinkcontext = &sink;
  switch (RunDecode(job.get())) {
    case drOk: return std::move(sink.bitmap);
    case drSinkFailed: std::rethrow_exception(sink.error);
    default: throw EJpegError(job->message);
  }
}

std::unique_ptr<TBitmap32> DecodeJpegFile(const std::string &filename) {
  const std::vector<std::uint8_t> bytes = ReadWholeFile(filename);
  return DecodeJpegFromMemory(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> ReadWholeFile(const std::string &filename) {
  // Only a regular file, and no more than its size: a device or a FIFO could feed us
  // bytes without end.
  return TRegularInputFile(filename).ReadAll();
}

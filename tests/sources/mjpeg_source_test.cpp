#include "mjpeg_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "assert_capture.h"
#include "jpeg_decoder.h"
#include "jpeg_fixture.h"
#include "kernel_mode.h"
#include "test_support.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// Solid frames whose grey value tells them apart exactly (R = G = B decodes exactly).
TBytes Frame(std::uint8_t v, int w = 16, int h = 16) { return EncodeSolidRgbJpeg(w, h, v, v, v); }
IntColor Grey(std::uint8_t v) { return IntColor(v) * 0x010101u; }

TBytes Join(std::initializer_list<TBytes> pieces) {
  TBytes all;
  for (const TBytes &p : pieces) AppendBytes(all, p);
  return all;
}

// What this process has read from files so far (read and pread, on every thread), as
// /proc/self/io tells it; -1 where the system does not.
std::int64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// A file of size bytes that holds parts at their offsets and zeros elsewhere, the zeros
// left as holes where the file system allows.
void WriteSparseFile(const std::string &path, std::int64_t size,
                     const std::vector<std::pair<std::int64_t, TBytes>> &parts) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    for (const auto &[offset, bytes] : parts) {
      f.seekp(offset);
      f.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(f) << path;
  }
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
}

class MJpegSource : public testing::Test {
 protected:
  // Writes bytes as the file of a new source and runs Init.
  void Open(const TBytes &bytes) {
    WriteFileBytes(FDir.File("movie.mjpg"), bytes);
    FSource.FFileName = FDir.File("movie.mjpg");
    FSource.Init();
  }
  // The grey value of the next frame, or -1 when none comes.
  int NextGrey() {
    auto b = FSource.GetNextBitmap();
    if (!b) return -1;
    return static_cast<int>(b->fRows[0][0] & 0xFF);
  }

  TTempDir FDir;
  TMMPMJpegImagesSource FSource;
};

TEST_F(MJpegSource, HandsOutEveryPictureThenNoneUntilRewound) {
  Open(Join({Frame(10), Frame(20), Frame(30)}));
  EXPECT_EQ(FSource.FBitmapWidth, 16);
  EXPECT_EQ(FSource.FBitmapHeight, 16);
  EXPECT_EQ(FSource.FCurFramePos, 0);

  auto first = FSource.GetNextBitmap();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->FWidth, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(first->fRows[y][x], Grey(10));
  EXPECT_EQ(NextGrey(), 20);
  EXPECT_EQ(NextGrey(), 30);
  EXPECT_EQ(FSource.FCurFramePos, 3);
  EXPECT_EQ(NextGrey(), -1);
  EXPECT_EQ(NextGrey(), -1);
  EXPECT_EQ(FSource.FCurFramePos, 3);

  FSource.SetStartFramePosition();
  EXPECT_EQ(NextGrey(), 10);
  EXPECT_EQ(FSource.FCurFramePos, 1);
  EXPECT_EQ(FSource.GetCurFramePosition(), 1);
}

TEST_F(MJpegSource, ColourAndGreyPicturesDecode) {
  Open(Join({EncodeSolidRgbJpeg(24, 8, 250, 10, 10), EncodeSolidGreyJpeg(24, 8, 121)}));
  auto red = FSource.GetNextBitmap();
  ASSERT_TRUE(red);
  EXPECT_NEAR(PixelByte(red->fRows[4][4], 2), 250, 2);
  EXPECT_NEAR(PixelByte(red->fRows[4][4], 1), 10, 2);
  EXPECT_NEAR(PixelByte(red->fRows[4][4], 0), 10, 2);
  auto grey = FSource.GetNextBitmap();
  ASSERT_TRUE(grey);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 24; ++x) {
      const IntColor p = grey->fRows[y][x];
      ASSERT_NEAR(PixelByte(p, 0), 121, 2);
      ASSERT_EQ(p, Grey(PixelByte(p, 0)));
    }
}

TEST_F(MJpegSource, GoToFrameNumAndNoStepReads) {
  Open(Join({Frame(10), Frame(20), Frame(30)}));
  struct TCase {
    int target, pos, next;
  };
  for (const TCase &c : {TCase{0, 0, 10}, TCase{-4, 0, 10}, TCase{1, 1, 20}, TCase{2, 2, 30},
                         TCase{3, 3, -1}, TCase{7, 3, -1}}) {
    SCOPED_TRACE(c.target);
    FSource.GoToFrameNum(c.target);
    EXPECT_EQ(FSource.FCurFramePos, c.pos);
    // The no-step read shows the frame that the next read hands out, and stays put.
    auto peek = FSource.GetNextBitmap_nostep();
    EXPECT_EQ(FSource.FCurFramePos, c.pos);
    EXPECT_EQ(peek ? int(peek->fRows[0][0] & 0xFF) : -1, c.next);
    EXPECT_EQ(NextGrey(), c.next);
  }
}

TEST_F(MJpegSource, PlainReadingHandsOutTheSameFramesInTheSameOrder) {
  // Read plainly the source decodes nothing ahead and keeps no first frame, but the
  // frames, the positions and the rewinds are those of the threaded reading; a broken
  // piece in the middle fails its own request (-2) either way.
  const TBytes broken = {0xFF, 0xD8, 0x00, 0x01, 0xFF, 0xD9};
  for (TInputReadMode mode : {TInputReadMode::Threaded, TInputReadMode::Plain}) {
    SCOPED_TRACE(mode == TInputReadMode::Plain ? "plain" : "threaded");
    const TInputReadModeScope scope(mode);
    TMMPMJpegImagesSource source;
    WriteFileBytes(FDir.File("modes.mjpg"), Join({Frame(10), Frame(20), broken, Frame(30)}));
    source.FFileName = FDir.File("modes.mjpg");
    source.Init();
    std::vector<int> seen;
    for (int round = 0; round < 2; ++round) {
      source.SetStartFramePosition();
      auto peek = source.GetNextBitmap_nostep();
      seen.push_back(peek ? int(peek->fRows[0][0] & 0xFF) : -1);
      for (int request = 0; request < 5; ++request) {
        try {
          auto b = source.GetNextBitmap();
          seen.push_back(b ? int(b->fRows[0][0] & 0xFF) : -1);
        } catch (const EJpegError &) {
          seen.push_back(-2);
        }
      }
      seen.push_back(source.FCurFramePos);
    }
    EXPECT_EQ(seen, (std::vector<int>{10, 10, 20, -2, 30, -1, 3, 10, 10, 20, -2, 30, -1, 3}));
  }
  EXPECT_EQ(GetInputReadingMode(), TInputReadMode::Threaded);
}

TEST_F(MJpegSource, FileChangedWhileOpenRaisesAlikeInBothModesAndNoOldFrameComesOut) {
  // A file rewritten while open (a recorder run again over the same name) must not hand
  // out frames read or decoded before the change, nor a mix of old and new bytes; both
  // reading modes raise the same error at every request until the file is opened again.
  // A rewrite of the same size that puts the old modification time back (cp -p, touch -r,
  // rsync -t) shows only in the change time, as a chmod does; both count as a change.
  namespace fs = std::filesystem;
  const std::string name = FDir.File("changing.mjpg");
  const std::string changed =
      "The MJPEG file \"" + name + "\" changed while it was open; open it again";
  const TBytes older = Join({Frame(10), Frame(20), Frame(30)});
  const TBytes newer = Join({Frame(40), Frame(50), Frame(60), Frame(70)});
  const TBytes shuffled = Join({Frame(30), Frame(20), Frame(10)});  // the same size
  ASSERT_EQ(shuffled.size(), older.size());
  struct TCase {
    const char *what;
    int readfirst;         // frames read before the change
    const char *firstnow;  // the first frame once opened again
    std::function<void()> change;
  };
  const auto inode = [&] {
    struct stat st {};
    stat(name.c_str(), &st);
    return st.st_ino;
  };
  const auto changetime = [&] {
    struct stat st {};
    stat(name.c_str(), &st);
    return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  };
  const TCase cases[] = {
      {"rewritten in place", 1, "40",
       [&] {
         const auto before = inode();
         WriteFileBytes(name, newer);  // truncates and writes the same file
         EXPECT_EQ(inode(), before);
       }},
      {"rewritten in place, its modification time put back", 1, "30",
       [&] {
         const auto before = inode();
         const fs::file_time_type modified = fs::last_write_time(name);
         WriteFileBytes(name, shuffled);
         fs::last_write_time(name, modified);
         EXPECT_EQ(inode(), before);
         EXPECT_EQ(fs::last_write_time(name), modified);
       }},
      {"its permissions changed", 2, "10",
       [&] { fs::permissions(name, fs::perms::owner_exec, fs::perm_options::add); }},
      {"cut to nothing", 3, "end", [&] { fs::resize_file(name, 0); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::string>> seen;
    for (TInputReadMode mode : {TInputReadMode::Threaded, TInputReadMode::Plain}) {
      SCOPED_TRACE(mode == TInputReadMode::Plain ? "plain" : "threaded");
      const TInputReadModeScope scope(mode);
      WriteFileBytes(name, older);
      fs::permissions(name, fs::perms::owner_exec, fs::perm_options::remove);
      TMMPMJpegImagesSource source;
      source.FFileName = name;
      source.Init();
      std::vector<std::string> &got = seen.emplace_back();
      const auto next = [&] {
        try {
          auto b = source.GetNextBitmap();
          got.push_back(b ? std::to_string(b->fRows[0][0] & 0xFF) : "end");
        } catch (const EKorviError &e) {
          got.push_back(e.what());
        }
      };
      for (int i = 0; i < c.readfirst; ++i) next();
      // The file's times move with the system's clock tick, which may not have come yet.
      const auto opened = changetime();
      c.change();
      for (int wait = 0; changetime() == opened && wait < 300; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c.change();
      }
      next();
      next();
      source.SetStartFramePosition();  // the first frame, kept in memory, must not come either
      next();
      got.push_back(std::to_string(source.FCurFramePos));
      // Opened again, the source reads what the file holds now.
      source.Init();
      next();
    }
    std::vector<std::string> expected = {"10", "20", "30"};
    expected.resize(static_cast<std::size_t>(c.readfirst));
    expected.insert(expected.end(), 3, changed);
    expected.insert(expected.end(), {"0", c.firstnow});
    EXPECT_EQ(seen[0], expected);
    EXPECT_EQ(seen[1], expected);
  }
}

TEST_F(MJpegSource, DeletingMovingOrReplacingTheNameLeavesTheFramesAsOpened) {
  // The file is read as it was opened: what becomes of its name afterwards changes no
  // frame, no declared size and no rewind, in either reading mode.
  namespace fs = std::filesystem;
  const std::string name = FDir.File("named.mjpg");
  const std::string elsewhere = FDir.File("elsewhere.mjpg");
  const TBytes newer = Join({Frame(40), Frame(50, 8, 8), Frame(60), Frame(70)});
  struct TCase {
    const char *what;
    std::function<void()> change;
  };
  const TCase cases[] = {
      {"deleted", [&] { fs::remove(name); }},
      {"moved", [&] { fs::rename(name, elsewhere); }},
      {"replaced by a rename",
       [&] {
         WriteFileBytes(elsewhere, newer);
         fs::rename(elsewhere, name);
       }},
      {"deleted, and a new file written under its name",
       [&] {
         fs::remove(name);
         WriteFileBytes(name, newer);
       }},
      {"given a second name", [&] { fs::create_hard_link(name, elsewhere); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    for (TInputReadMode mode : {TInputReadMode::Threaded, TInputReadMode::Plain}) {
      SCOPED_TRACE(mode == TInputReadMode::Plain ? "plain" : "threaded");
      const TInputReadModeScope scope(mode);
      fs::remove(elsewhere);
      WriteFileBytes(name, Join({Frame(10), Frame(20), Frame(30)}));
      TMMPMJpegImagesSource source;
      source.FFileName = name;
      source.Init();
      std::vector<std::string> got;
      const auto next = [&] {
        try {
          std::int32_t w = 0, h = 0;
          const bool declared = source.DeclaredPictureSize(w, h);
          auto b = source.GetNextBitmap();
          got.push_back(b ? std::to_string(b->fRows[0][0] & 0xFF) : "end");
          if (b && (!declared || w != b->FWidth || h != b->FHeight)) got.push_back("size?");
        } catch (const EKorviError &e) {
          got.push_back(e.what());
        }
      };
      next();
      // Moving the name moves the file's change time, with the system's clock tick.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.change();
      next();
      next();
      next();
      source.SetStartFramePosition();
      next();
      next();
      source.GoToFrameNum(2);
      next();
      EXPECT_EQ(got, (std::vector<std::string>{"10", "20", "30", "end", "10", "20", "30"}));
    }
  }
}

TEST_F(MJpegSource, EmptyFileAndTextFileHaveNoFrames) {
  for (const TBytes &bytes :
       {TBytes{}, TBytes{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'}}) {
    Open(bytes);
    EXPECT_EQ(NextGrey(), -1);
    EXPECT_EQ(FSource.FBitmapWidth, 0);
    EXPECT_EQ(FSource.FBitmapHeight, 0);
    FSource.Prepare();
    EXPECT_EQ(NextGrey(), -1);
  }
}

TEST_F(MJpegSource, LastPictureWithoutEndMarkerIsNotHandedOut) {
  const TBytes third = Frame(30);
  Open(Join({Frame(10), Frame(20), TBytes(third.begin(), third.end() - 1)}));
  EXPECT_EQ(NextGrey(), 10);
  EXPECT_EQ(NextGrey(), 20);
  EXPECT_EQ(NextGrey(), -1);
  EXPECT_EQ(FSource.FCurFramePos, 2);
}

TEST_F(MJpegSource, PiecesEndAtTheFirstFFD9) {
  // FF FF D9 ends a piece at the D9 (the second FF counts as the marker's FF).
  TBytes first = Frame(10);
  first.pop_back();
  AppendBytes(first, {0xFF, 0xD9});
  Open(Join({first, Frame(20)}));
  EXPECT_EQ(NextGrey(), 10);
  EXPECT_EQ(NextGrey(), 20);
  EXPECT_EQ(NextGrey(), -1);

  // FF 00 D9 does not end a piece.
  const auto fill = [](int, int, std::uint8_t *c) { c[0] = c[1] = c[2] = 40; };
  Open(Join({EncodeJpeg(16, 16, 3, fill, 100, {'a', 0xFF, 0x00, 0xD9, 'b'}), Frame(20)}));
  EXPECT_EQ(NextGrey(), 40);
  EXPECT_EQ(NextGrey(), 20);
  EXPECT_EQ(NextGrey(), -1);
}

TEST_F(MJpegSource, EmbeddedEndMarkerCutsThePictureAndBadPiecesAreSkipped) {
  // An FF D9 inside a header segment (as an embedded thumbnail has) cuts the picture
  // there: the front fails to decode, then the rest fails as a piece of its own, and
  // the next picture comes after them. The position counts only frames handed out.
  const auto fill = [](int, int, std::uint8_t *c) { c[0] = c[1] = c[2] = 40; };
  Open(Join({Frame(10), EncodeJpeg(16, 16, 3, fill, 100, {'x', 0xFF, 0xD9, 'y'}), Frame(30)}));
  EXPECT_EQ(NextGrey(), 10);
  EXPECT_THROW(FSource.GetNextBitmap(), EJpegError);
  EXPECT_EQ(FSource.FCurFramePos, 1);
  EXPECT_THROW(FSource.GetNextBitmap(), EJpegError);
  EXPECT_EQ(FSource.FCurFramePos, 1);
  EXPECT_EQ(NextGrey(), 30);
  EXPECT_EQ(FSource.FCurFramePos, 2);
  EXPECT_EQ(NextGrey(), -1);
}

TEST_F(MJpegSource, FillerBetweenPicturesGoesToTheFrontOfTheNextPiece) {
  Open(Join({Frame(10), TBytes{'\r', '\n'}, Frame(20), Frame(30)}));
  EXPECT_EQ(NextGrey(), 10);
  try {
    FSource.GetNextBitmap();
    ADD_FAILURE() << "no error";
  } catch (const EJpegError &e) {
    EXPECT_NE(std::string(e.what()).find("Not a JPEG file"), std::string::npos) << e.what();
  }
  EXPECT_EQ(NextGrey(), 30);
}

TEST_F(MJpegSource, CorruptFirstPieceFailsInitAndTheNextRequestGivesTheSecond) {
  const TBytes good = Frame(10);
  TBytes bad(good.begin(), good.begin() + 30);  // header cut short ...
  AppendBytes(bad, {0xFF, 0xD9});               // ... and closed at once
  WriteFileBytes(FDir.File("bad.mjpg"), Join({bad, Frame(20), Frame(30)}));
  FSource.FFileName = FDir.File("bad.mjpg");
  EXPECT_THROW(FSource.Init(), EJpegError);
  EXPECT_EQ(NextGrey(), 20);
  FSource.SetStartFramePosition();
  EXPECT_THROW(FSource.GetNextBitmap(), EJpegError);
  EXPECT_EQ(NextGrey(), 20);
}

TEST_F(MJpegSource, MissingFileRaisesAndLeavesNoFrames) {
  Open(Join({Frame(10)}));
  FSource.FFileName = FDir.File("nothing-here.mjpg");
  try {
    FSource.Init();
    ADD_FAILURE() << "no error";
  } catch (const EKorviError &e) {
    EXPECT_NE(std::string(e.what()).find("nothing-here.mjpg"), std::string::npos) << e.what();
  }
  EXPECT_EQ(NextGrey(), -1);
}

TEST_F(MJpegSource, FramesOfAnotherSizeEndTheFramesWithOneReportPerSide) {
  TAssertCapture capture;
  Open(Join({Frame(10, 16, 16), Frame(20, 8, 8), Frame(30, 16, 8), Frame(40, 16, 16)}));
  EXPECT_TRUE(capture.Texts.empty());
  EXPECT_EQ(NextGrey(), 10);
  EXPECT_EQ(NextGrey(), -1);  // both sides differ: two reports
  ASSERT_EQ(capture.Texts.size(), 2u);
  // Two checks of their own (the width's, then the height's), each naming the engine
  // module and its line.
  const std::regex report("Algorithm assert error: Assertion failure MMagn, line [0-9]+");
  for (const std::string &r : capture.Texts) EXPECT_TRUE(std::regex_match(r, report)) << r;
  EXPECT_NE(capture.Texts[0], capture.Texts[1]);
  EXPECT_EQ(FSource.FCurFramePos, 2);
  EXPECT_EQ(NextGrey(), -1);  // only the height differs: one report
  ASSERT_EQ(capture.Texts.size(), 3u);
  EXPECT_EQ(capture.Texts[2], capture.Texts[1]);
  EXPECT_EQ(NextGrey(), 40);
  EXPECT_EQ(FSource.FCurFramePos, 4);

  // Prepare forgets the size and learns it again from the first frame.
  FSource.Prepare();
  EXPECT_EQ(FSource.FBitmapWidth, 16);
  EXPECT_EQ(FSource.FBitmapHeight, 16);
  EXPECT_EQ(FSource.FCurFramePos, 0);
  EXPECT_EQ(NextGrey(), 10);
}

TEST_F(MJpegSource, WorkRectCropsEveryFrame) {
  const auto ramp = [](int x, int y, std::uint8_t *c) {
    c[0] = c[1] = c[2] = y < 8 ? 40 : 200;
    (void)x;
  };
  Open(Join({EncodeJpeg(16, 16, 3, ramp), EncodeJpeg(16, 16, 3, ramp)}));
  FSource.SetWorkRect(2, 5, 6, 10);
  EXPECT_TRUE(FSource.FUseWorkRect);
  FSource.Prepare();
  EXPECT_EQ(FSource.FBitmapWidth, 4);
  EXPECT_EQ(FSource.FBitmapHeight, 5);
  auto b = FSource.GetNextBitmap();
  ASSERT_TRUE(b);
  ASSERT_EQ(b->FWidth, 4);
  ASSERT_EQ(b->FHeight, 5);
  EXPECT_NEAR(PixelByte(b->fRows[0][0], 0), 40, 3);   // row 6 of the picture
  EXPECT_NEAR(PixelByte(b->fRows[4][3], 0), 200, 3);  // row 10
  EXPECT_TRUE(FSource.GetNextBitmap());
  EXPECT_FALSE(FSource.GetNextBitmap());
}

TEST_F(MJpegSource, WhatIsHeldAheadStaysWithinAQuarterOfTheAvailableMemory) {
  // 512 x 512 pictures take 1 MB each decoded. Within the memory limit the same frames
  // come out in the same order, over two passes; only what is held ahead for them
  // shrinks: at 4 MB to the first frame kept alone (its picture fills the quarter, which
  // a piece with its bytes overfills), at 1 MB to nothing.
  constexpr std::int64_t KMiB = std::int64_t(1) << 20;
  std::vector<TBytes> frames;
  for (int i = 0; i < 8; ++i) frames.push_back(Frame(std::uint8_t(10 + 20 * i), 512, 512));
  TBytes all;
  for (const TBytes &f : frames) AppendBytes(all, f);
  WriteFileBytes(FDir.File("large.mjpg"), all);
  struct TCase {
    const char *limit;   // KORVI_MAX_MEMORY_MB
    std::int64_t bound;  // what may be held ahead at most
    std::int64_t least;  // what is held at some point at least
  };
  for (const TCase &c : {TCase{nullptr, -1, 3 * KMiB}, TCase{"1", 0, 0}, TCase{"4", KMiB, KMiB},
                         TCase{"12", 3 * KMiB, 2 * KMiB}}) {
    SCOPED_TRACE(c.limit ? c.limit : "no limit");
    const TMemoryLimitScope limit(c.limit);
    TMMPMJpegImagesSource source;
    source.FFileName = FDir.File("large.mjpg");
    source.Init();
    std::int64_t most = source.BytesHeldAhead();
    std::vector<int> seen;
    for (int pass = 0; pass < 2; ++pass) {
      source.SetStartFramePosition();
      while (auto b = source.GetNextBitmap()) {
        seen.push_back(int(b->fRows[0][0] & 0xFF));
        most = std::max(most, source.BytesHeldAhead());
      }
    }
    EXPECT_EQ(seen, (std::vector<int>{10, 30, 50, 70, 90, 110, 130, 150, 10, 30, 50, 70, 90, 110,
                                      130, 150}));
    if (c.bound >= 0) {
      EXPECT_LE(most, c.bound);
    }
    EXPECT_GE(most, c.least);
  }
}

TEST_F(MJpegSource, TheThreadingSettingIsReadAtEachRewindForTheFramesThatFollow) {
  // An operation reads the threading setting once, at its start: a change of the setting
  // in the middle of a pass neither starts nor stops decoding ahead before the next
  // rewind, which takes it up.
  TBytes all;
  for (int i = 0; i < 8; ++i) AppendBytes(all, Frame(10, 64, 64));
  constexpr std::int64_t KPicture = 64 * 64 * 4;  // the first frame, kept when threaded
  for (bool threadedfirst : {true, false}) {
    SCOPED_TRACE(threadedfirst ? "threaded, then plain" : "plain, then threaded");
    const TInputReadModeScope scope(threadedfirst ? TInputReadMode::Threaded
                                                  : TInputReadMode::Plain);
    Open(all);  // opening ends with a rewind
    const TInputReadModeScope change(threadedfirst ? TInputReadMode::Plain
                                                   : TInputReadMode::Threaded);
    // Frames 1 to 5 of 8: the next ones are decoded ahead, or not, as the pass started.
    for (int i = 1; i <= 5; ++i) {
      ASSERT_TRUE(FSource.GetNextBitmap());
      EXPECT_EQ(FSource.BytesHeldAhead() > KPicture, threadedfirst) << i;
    }
    FSource.SetStartFramePosition();
    const std::int64_t held = FSource.BytesHeldAhead();
    for (int i = 1; i <= 5; ++i) {
      ASSERT_TRUE(FSource.GetNextBitmap());
      if (threadedfirst)
        EXPECT_LE(FSource.BytesHeldAhead(), held) << i;  // nothing more is decoded ahead
      else
        EXPECT_GT(FSource.BytesHeldAhead(), KPicture) << i;
    }
  }
}

TEST_F(MJpegSource, EachPieceIsReadOnceAPassWhateverAsksForIt) {
  // A run asks for the declared size of every frame before it reads the frame; the piece
  // found for that, or for decoding ahead, is the one decoded: a pass reads the file
  // once, in either reading mode and however little memory there is to read ahead in.
  std::vector<TBytes> frames;
  for (int i = 0; i < 24; ++i)
    frames.push_back(EncodeJpeg(128, 96, 3, [i](int x, int y, std::uint8_t *c) {
      c[0] = static_cast<std::uint8_t>(x * 7 + y * 3 + i);
      c[1] = static_cast<std::uint8_t>((x ^ y) * 5);
      c[2] = static_cast<std::uint8_t>(y * 11 - x + 3 * i);
    }));
  TBytes all;
  for (const TBytes &f : frames) AppendBytes(all, f);
  const std::string name = FDir.File("once.mjpg");
  WriteFileBytes(name, all);
  if (BytesReadSoFar() < 0) GTEST_SKIP() << "the system does not tell what a process read";
  // What the run reads besides the file: the memory figures at each rewind.
  constexpr std::int64_t KOtherReads = 64 << 10;
  for (const char *limit : {static_cast<const char *>(nullptr), "1"}) {
    for (TInputReadMode mode : {TInputReadMode::Threaded, TInputReadMode::Plain}) {
      SCOPED_TRACE(std::string(limit ? limit : "no limit") +
                   (mode == TInputReadMode::Plain ? ", plain" : ", threaded"));
      const TMemoryLimitScope memory(limit);
      const TInputReadModeScope scope(mode);
      TMMPMJpegImagesSource source;
      source.FFileName = name;
      source.Init();
      for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const std::int64_t before = BytesReadSoFar();
        source.SetStartFramePosition();
        int count = 0;
        for (;;) {
          std::int32_t w = 0, h = 0;
          const bool declared = source.DeclaredPictureSize(w, h);
          auto b = source.GetNextBitmap();
          if (!b) break;
          EXPECT_TRUE(declared && w == b->FWidth && h == b->FHeight) << count;
          ++count;
        }
        EXPECT_EQ(count, 24);
        EXPECT_LE(BytesReadSoFar() - before, std::int64_t(all.size()) + KOtherReads);
      }
    }
  }
}

TEST_F(MJpegSource, APieceLongerThanAPictureCanBeIsRefusedByItsFrameAfterOneReading) {
  // A file of zeros has no end marker: it was read whole six times, into buffers as
  // large as itself. A piece longer than a quarter of the memory available (or than the
  // longest picture data the decoder takes) is refused by its frame and file; it is read
  // once, its bytes not held, and the frames after it still read.
  constexpr std::int64_t KMiB = std::int64_t(1) << 20;
  const std::string name = FDir.File("long.mjpg");
  const TBytes first = Frame(10), last = Frame(30);
  const TBytes opening = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x10};  // SOI, then a comment
  const auto middle = static_cast<std::int64_t>(first.size());
  const std::int64_t longpiece = 20 * KMiB;
  struct TCase {
    const char *what;
    const char *limit;  // KORVI_MAX_MEMORY_MB
    std::int64_t size;  // of the file
    std::vector<std::pair<std::int64_t, TBytes>> parts;
    // What opening the file and each request give; "!N": frame N refused.
    std::vector<std::string> expected;
    const char *longer;  // the length named
  };
  const TCase cases[] = {
      {"256 MB of zeros, within 64 MB", "64", 256 * KMiB, {}, {"!1", "end", "end"}, "16 MB"},
      {"a long picture between two, within 16 MB",
       "16",
       middle + longpiece + 2 + static_cast<std::int64_t>(last.size()),
       {{0, first}, {middle, opening}, {middle + longpiece, Join({TBytes{0xFF, 0xD9}, last})}},
       {"opened", "10", "!2", "30", "end", "end"},
       "4 MB"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    WriteSparseFile(name, c.size, c.parts);
    for (TInputReadMode mode : {TInputReadMode::Threaded, TInputReadMode::Plain}) {
      SCOPED_TRACE(mode == TInputReadMode::Plain ? "plain" : "threaded");
      const TMemoryLimitScope memory(c.limit);
      const TInputReadModeScope scope(mode);
      const TPeakMemoryGrowth growth;
      const std::int64_t before = BytesReadSoFar();
      TMMPMJpegImagesSource source;
      source.FFileName = name;
      std::vector<std::string> got;
      try {
        source.Init();
        got.push_back("opened");
      } catch (const EJpegError &e) {
        got.push_back(e.what());
      }
      while (got.size() < c.expected.size()) {
        try {
          auto b = source.GetNextBitmap();
          got.push_back(b ? std::to_string(b->fRows[0][0] & 0xFF) : "end");
        } catch (const EJpegError &e) {
          got.push_back(e.what());
        }
      }
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (c.expected[i][0] != '!') {
          EXPECT_EQ(got[i], c.expected[i]);
          continue;
        }
        EXPECT_EQ(got[i], "Frame " + c.expected[i].substr(1) + " of the MJPEG file \"" + name +
                              "\": its data is longer than " + c.longer +
                              ", the most one picture's data may take of the memory available");
      }
      // Read plainly, the first frame is read again after the rewind that opening ends
      // with.
      if (before >= 0) {
        EXPECT_LE(BytesReadSoFar() - before, c.size + (256 << 10));
      }
      if (growth.Unmeasurable().empty()) {
        EXPECT_LT(growth.Bytes(), 16 * KMiB);
      }
    }
  }
}

TEST_F(MJpegSource, AFrameWhoseHeadersDeclareAnotherSizeIsRefusedBeforeItIsDecoded) {
  // A picture of another size in the middle of a file was decoded (and decoded ahead)
  // before its size was checked. Its headers tell the size: it is refused from them, as a
  // frame of another size always is, and never decoded. This one declares 6000 x 4000
  // pixels and holds enough data to be taken, but decoding it would fail.
  TBytes huge = Frame(99);
  TBytes comment = {0xFF, 0xFE, 0x75, 0x32};  // 30002 bytes of comment
  comment.resize(4 + 30000, 'x');
  huge.insert(huge.begin() + 2, comment.begin(), comment.end());
  for (std::size_t i = 0; i + 8 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 4000 >> 8, huge[i + 6] = 4000 & 0xFF;
      huge[i + 7] = 6000 >> 8, huge[i + 8] = 6000 & 0xFF;
      break;
    }
  for (std::size_t i = 2; i + 3 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xDA) {  // the data after the scan header ...
      huge.resize(i + 2 + (huge[i + 2] << 8) + huge[i + 3]);
      break;
    }
  AppendBytes(huge, {0x00, 0x00, 0xFF, 0xD8, 0xFF, 0xD9});  // ... runs into a second SOI
  {
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(JpegDeclaredSize(huge.data(), huge.size(), w, h));
    ASSERT_EQ(w, 6000);
    ASSERT_EQ(h, 4000);
  }
  for (TInputReadMode mode : {TInputReadMode::Threaded, TInputReadMode::Plain}) {
    SCOPED_TRACE(mode == TInputReadMode::Plain ? "plain" : "threaded");
    const TInputReadModeScope scope(mode);
    TAssertCapture capture;
    const TPeakMemoryGrowth growth;
    Open(Join({Frame(10), Frame(20), huge, Frame(40)}));
    EXPECT_EQ(NextGrey(), 10);
    EXPECT_EQ(NextGrey(), 20);
    std::int32_t w = 0, h = 0;
    EXPECT_TRUE(FSource.DeclaredPictureSize(w, h));
    EXPECT_EQ(w, 6000);
    EXPECT_EQ(h, 4000);
    try {
      EXPECT_EQ(FSource.GetNextBitmap(), nullptr);
    } catch (const EKorviError &e) {
      ADD_FAILURE() << "decoded: " << e.what();
    }
    EXPECT_EQ(capture.Texts.size(), 2u);  // the width's and the height's
    EXPECT_EQ(FSource.FCurFramePos, 3);
    EXPECT_EQ(NextGrey(), 40);
    EXPECT_EQ(NextGrey(), -1);
    if (growth.Unmeasurable().empty()) {
      EXPECT_LT(growth.Bytes(), std::int64_t(32) << 20);
    }
  }
}

}  // namespace

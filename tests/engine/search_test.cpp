/*
 * Tests a coarse-to-fine placement search. DoOptimize scores the start placement with an injected
 * cost, then tries each move of a neighbourhood table, scaled by the current step. It moves to the
 * best candidate that beats the current cost, with earlier table entries winning ties, and halves
 * the step when no move wins. PrepareOptShifts builds the move tables and runs in SetUp, so every
 * test finds them ready. A recording host placed as the main form captures step edits, beeps and
 * message pumping. The later tests run the same search through the template cost and the sum cost
 * on synthetic blob frames.
 */
#include "alignment_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <tuple>
#include <vector>

#include "engine_test_support.h"
#include "korvi_error.h"
#include "number_text.h"
#include "recording_host.h"

namespace {

class AlignmentSearch : public ::testing::Test {
 protected:
  void SetUp() override { PrepareOptShifts(); }
  TRecordingHost Host;
  // Scope puts Host in place as the main form for the test; being declared after Host, it is
  // destroyed before Host.
  TMainFormScope Scope{Host};
};

// A record with only a placement: enough for a search under an injected cost.
TImageDataForRms Placed(std::int32_t x, std::int32_t y, bool rotation = false) {
  TImageDataForRms d;
  d.CoordRecountData.AddXInt = x;
  d.CoordRecountData.AddYInt = y;
  d.CoordRecountData.UseRotation = rotation;
  return d;
}

// Only the rotation switch and the iteration limit are set; the other fields keep their defaults,
// which every search test here runs with.
TOptimizeParams Params(bool rotation, std::int32_t maxiterations = 1000) {
  TOptimizeParams p;
  p.withrotation = rotation;
  p.maxiterations = maxiterations;
  return p;
}

// A smooth blob, so that the template cost falls steadily towards the match.
std::unique_ptr<TBitmap32> BlobFrame(std::int32_t w, std::int32_t h, double cx, double cy) {
  auto b = MakeBitmap(w, h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      // v runs from 20 far away to 220 at the centre; exp(-d2 / 300) falls to about e^-1 at
      // distance sqrt(300), roughly 17 pixels, so a blob shifted by a few pixels still overlaps
      // the template.
      const auto v = static_cast<std::uint32_t>(20 + 200 * std::exp(-d2 / 300.0));
      // The three channels vary differently: green falls where red rises, and blue follows red at
      // half slope.
      b->fRows[y][x] = Pix(v, 255 - v, (v / 2) + 10);
    }
  return b;
}

}  // namespace

TEST_F(AlignmentSearch, TablesHoldEveryMoveInLoopOrder) {
  ASSERT_TRUE(OptShiftsPrepared());
  const std::vector<std::pair<int, int>> row1 = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                                 {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
  ASSERT_EQ(optshifts[1].varscount, 8);
  for (std::size_t i = 0; i < row1.size(); ++i) {
    EXPECT_EQ(optshifts[1].arr[i].xadd, row1[i].first) << i;
    EXPECT_EQ(optshifts[1].arr[i].yadd, row1[i].second) << i;
  }
  for (std::int32_t r = 1; r <= maxoptshiftbase; ++r) {
    const TOptShiftsRow &row = optshifts[r];
    // A row of base r holds every offset of the (2r+1) x (2r+1) square except (0,0); for r = 2
    // that is 24 moves.
    ASSERT_EQ(row.varscount, (2 * r + 1) * (2 * r + 1) - 1) << r;
    std::set<std::pair<int, int>> seen;
    for (std::int32_t i = 0; i < row.varscount; ++i) {
      const TOptShift &m = row.arr[i];
      EXPECT_LE(std::abs(m.xadd), r);
      EXPECT_LE(std::abs(m.yadd), r);
      seen.insert({m.xadd, m.yadd});
      // y outer, x inner: each entry comes after the one before it in that order.
      if (i > 0) {
        const TOptShift &p = row.arr[i - 1];
        // The strict tuple order also rules out repeats; the set below checks the same thing by
        // count.
        EXPECT_TRUE(std::tie(p.yadd, p.xadd) < std::tie(m.yadd, m.xadd));
      }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(row.varscount));
    EXPECT_FALSE(seen.count({0, 0}));
    // Entries past varscount must stay zeroed, so a loop that reads the whole array sees only
    // no-op moves there.
    for (std::int32_t i = row.varscount; i < maxoptshiftvarscount; ++i)
      EXPECT_TRUE(row.arr[i].xadd == 0 && row.arr[i].yadd == 0);
  }
  for (std::int32_t r = 1; r <= maxoptshiftbase1; ++r) {
    const TOptShiftsRow1 &row = optshifts1[r];
    // The rotation table adds a third axis: for r = 1 that is 27 - 1 = 26 moves, indexed 0 to 25.
    ASSERT_EQ(row.varscount, (2 * r + 1) * (2 * r + 1) * (2 * r + 1) - 1) << r;
    for (std::int32_t i = 1; i < row.varscount; ++i) {
      const TOptShift1 &p = row.arr[i - 1], &m = row.arr[i];
      EXPECT_TRUE(std::tie(p.yadd, p.xadd, p.rotangmult) < std::tie(m.yadd, m.xadd, m.rotangmult));
    }
  }
  const TOptShift1 &first = optshifts1[1].arr[0], &last = optshifts1[1].arr[25];
  EXPECT_EQ(std::tie(first.xadd, first.yadd, first.rotangmult), std::make_tuple(-1, -1, -1));
  EXPECT_EQ(std::tie(last.xadd, last.yadd, last.rotangmult), std::make_tuple(1, 1, 1));
  EXPECT_EQ(optshifts1[1].arr[1].rotangmult, 0);  // rotation is the innermost loop
  // Index 3 is (0, -1, -1): after the three rotation values of (-1, -1), x moves on to 0.
  EXPECT_EQ(optshifts1[1].arr[3].xadd, 0);

  // Rebuilding gives the same tables.
  const auto copy = optshifts;
  PrepareOptShifts();
  for (std::int32_t r = 1; r <= maxoptshiftbase; ++r)
    for (std::int32_t i = 0; i < maxoptshiftvarscount; ++i)
      EXPECT_TRUE(copy[r].arr[i].xadd == optshifts[r].arr[i].xadd &&
                  copy[r].arr[i].yadd == optshifts[r].arr[i].yadd);
}

// The cost has its minimum 2.5 at the start, so no move ever wins and the step halves 16, 8, 4, 2,
// 1: five iterations. That takes 1 start call plus 8 calls per iteration (41), or 26 per iteration
// with rotation (131).
TEST_F(AlignmentSearch, AtTheOptimumItTakesFiveIterationsAndChangesNothing) {
  for (bool rotation : {false, true}) {
    SCOPED_TRACE(rotation ? "with rotation" : "shift only");
    Host.ClearRecord();
    TImageDataForRms d = Placed(3, -2, rotation);
    d.CoordRecountData.RotAngInt = 7;
    const TCoordRecountRec start = d.CoordRecountData;
    std::int64_t calls = 0;
    std::set<std::tuple<int, int, int>> tried;
    const TOptimizeStats s = DoOptimize(d, Params(rotation), [&](TImageDataForRms &r) {
      ++calls;
      const TCoordRecountRec &c = r.CoordRecountData;
      // Offsets are stored relative to the start, so entries like (16, 16, 16) read directly as
      // move times step.
      tried.insert({c.AddXInt - 3, c.AddYInt + 2, c.RotAngInt - 7});
      return 2.5 + std::abs(c.AddXInt - 3) + std::abs(c.AddYInt + 2) + std::abs(c.RotAngInt - 7);
    });
    EXPECT_EQ(s.iterations, 5);
    EXPECT_EQ(calls, rotation ? 131 : 41);
    EXPECT_EQ(s.costcount, calls);
    EXPECT_FALSE(s.hitlimit);
    EXPECT_EQ(d.CoordRecountData, start);
    EXPECT_EQ(d.CoordRecountQF, 2.5);
    EXPECT_TRUE(d.FParamsChanged);
    // With rotation every shift is tried together with -step, 0 and +step units.
    EXPECT_TRUE(tried.count({16, 16, rotation ? 16 : 0}));
    EXPECT_TRUE(tried.count({-1, 1, rotation ? -1 : 0}));
    // (0, 0, 16) is a pure rotation move, which only the rotation table has; the shift table
    // excludes (0, 0).
    EXPECT_EQ(tried.count({0, 0, 16}), rotation ? 1u : 0u);
    // The step edits are written after each halving that goes on: never 16, four times.
    EXPECT_EQ(Host.EditWrites(TEngineEdit::CurStepMultEdit),
              (std::vector<std::string>{"8", "4", "2", "1"}));
    // The cost edit shows the best cost at each halving, which stays 2.5 throughout.
    EXPECT_EQ(Host.EditWrites(TEngineEdit::CurStepQEdit), (std::vector<std::string>(4, "2.5")));
    // The queue is serviced after every halving, the last one included.
    EXPECT_EQ(Host.ProcessMessagesCount, 5);
    EXPECT_EQ(Host.BeepCount, 0);
  }
}

TEST_F(AlignmentSearch, AWinningMoveKeepsTheStep) {
  // 40 pixels right of the match under a cost that falls steadily towards it.
  TImageDataForRms d = Placed(40, 0);
  std::vector<std::pair<int, int>> bases;  // the base of every iteration, from its moves
  std::vector<int> xs;
  const TOptimizeStats s = DoOptimize(d, Params(false), [&](TImageDataForRms &r) {
    xs.push_back(r.CoordRecountData.AddXInt);
    return double(std::abs(r.CoordRecountData.AddXInt) + std::abs(r.CoordRecountData.AddYInt));
  });
  // Iterations: 40 -> 24 -> 8 at step 16; -8 is only as good, so halve; 8 -> 0 at step 8;
  // then nothing at 8, 4, 2 and 1.
  EXPECT_EQ(s.iterations, 8);
  // One call scores the start, then each of the 8 iterations makes 8 calls.
  EXPECT_EQ(s.costcount, 1 + 8 * 8);
  for (std::size_t it = 0; it < 8; ++it) {
    // (-1, 0) is the fourth move: its x minus the (1, 0) move's x is two steps.
    const int left = xs[1 + it * 8 + 3], right = xs[1 + it * 8 + 4];
    bases.push_back({(left + right) / 2, (right - left) / 2});
  }
  const std::vector<std::pair<int, int>> want = {{40, 16}, {24, 16}, {8, 16}, {8, 8},
                                                 {0, 8},   {0, 4},   {0, 2},  {0, 1}};
  EXPECT_EQ(bases, want);
  EXPECT_EQ(d.CoordRecountData.AddXInt, 0);
  EXPECT_EQ(d.CoordRecountData.AddYInt, 0);
  EXPECT_EQ(d.CoordRecountQF, 0.0);
  EXPECT_EQ(Host.EditWrites(TEngineEdit::CurStepMultEdit),
            (std::vector<std::string>{"8", "4", "2", "1"}));
  // After the first halving the best cost is 8 (x = 8); after that the search sits at 0.
  EXPECT_EQ(Host.EditWrites(TEngineEdit::CurStepQEdit),
            (std::vector<std::string>{"8", "0", "0", "0"}));
}

TEST_F(AlignmentSearch, TiesGoToTheEarlierMove) {
  struct TCase {
    const char *name;
    bool rotation;
    std::vector<std::tuple<int, int, int>> best;  // equally good placements
    std::tuple<int, int, int> want;
  };
  // In the first case (-1, -1) is table entry 0 and (1, 1) the last. Once at (-16, -16), every
  // further move costs 1, so the search stays there.
  const TCase cases[] = {
      {"(-1,-1) before (1,1)", false, {{16, 16, 0}, {-16, -16, 0}}, {-16, -16, 0}},
      {"(1,-1) before (-1,0)", false, {{-16, 0, 0}, {16, -16, 0}}, {16, -16, 0}},
      {"rotation -1 before +1", true, {{0, -16, 16}, {0, -16, -16}}, {0, -16, -16}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    TImageDataForRms d = Placed(0, 0, c.rotation);
    DoOptimize(d, Params(c.rotation), [&](TImageDataForRms &r) {
      const TCoordRecountRec &p = r.CoordRecountData;
      for (const auto &b : c.best)
        if (b == std::make_tuple(p.AddXInt, p.AddYInt, p.RotAngInt)) return 0.0;
      return 1.0;
    });
    const TCoordRecountRec &p = d.CoordRecountData;
    EXPECT_EQ(std::make_tuple(p.AddXInt, p.AddYInt, p.RotAngInt), c.want);
    EXPECT_EQ(d.CoordRecountQF, 0.0);
  }
}

TEST_F(AlignmentSearch, IterationLimitBeepsAndKeepsTheBestPlacement) {
  // A cost that always improves to the right: each iteration takes (1,-1), the first of
  // the three equally good moves, at step 16.
  TImageDataForRms d = Placed(0, 0);
  const TOptimizeStats s = DoOptimize(d, Params(false, 1000), [](TImageDataForRms &r) {
    // From x, the moves (1, -1), (1, 0) and (1, 1) all reach x + 16 at the same cost. The
    // earliest, (1, -1), wins, so each iteration adds 16 to x and takes 16 from y.
    return -double(r.CoordRecountData.AddXInt);
  });
  EXPECT_TRUE(s.hitlimit);
  // The stats show 1001 iterations but only 1000 sets of eight calls, so the count includes the
  // iteration that the limit stopped.
  EXPECT_EQ(s.iterations, 1001);
  EXPECT_EQ(s.costcount, 1 + 1000 * 8);
  EXPECT_EQ(Host.BeepCount, 1);
  EXPECT_EQ(d.CoordRecountData.AddXInt, 16000);
  EXPECT_EQ(d.CoordRecountData.AddYInt, -16000);
  EXPECT_EQ(d.CoordRecountQF, -16000.0);
  EXPECT_TRUE(d.FParamsChanged);
  // The step never halved, so no step edit was written.
  EXPECT_TRUE(Host.EditWrites(TEngineEdit::CurStepMultEdit).empty());
  EXPECT_EQ(KTemplateSearchMaxIterations, 1000);
  EXPECT_EQ(KSumSearchMaxIterations, 10000);

  // A limit of 0 ends before the first iteration, still beeping.
  TImageDataForRms e = Placed(5, 5);
  const TOptimizeStats z = DoOptimize(e, Params(false, 0), [](TImageDataForRms &) { return 3.0; });
  EXPECT_TRUE(z.hitlimit);
  EXPECT_EQ(z.costcount, 1);
  EXPECT_EQ(e.CoordRecountQF, 3.0);
  // The beep count runs over the whole test, so this second beep is the limit-0 run's own.
  EXPECT_EQ(Host.BeepCount, 2);
}

TEST_F(AlignmentSearch, UnorderedCostsNeverWinAndTheSearchEnds) {
  TImageDataForRms d = Placed(1, 1);
  const TOptimizeStats s = DoOptimize(d, Params(false), [](TImageDataForRms &r) {
    // NaN compares false against any cost, so it never wins. Moves with zero x offset keep x = 1
    // and cost exactly 5.0, which is only as good and also never wins.
    return r.CoordRecountData.AddXInt == 1 ? 5.0 : std::nan("");
  });
  // With nothing winning, the step halves from 16 down to 1: five iterations, as at an optimum.
  EXPECT_EQ(s.iterations, 5);
  EXPECT_EQ(d.CoordRecountData.AddXInt, 1);
  EXPECT_EQ(d.CoordRecountQF, 5.0);
}

TEST_F(AlignmentSearch, InvalidParametersAreRefused) {
  TImageDataForRms d = Placed(0, 0);
  auto cost = [](TImageDataForRms &) { return 0.0; };
  TOptimizeParams p;
  // Each lambda breaks one field of a default parameter set. q is copied fresh from p every time,
  // so each check carries a single fault.
  for (auto change : std::vector<void (*)(TOptimizeParams &)>{
           [](TOptimizeParams &q) { q.optshiftsbase = 0; },
           [](TOptimizeParams &q) { q.optshiftsbase = 11; },
           [](TOptimizeParams &q) { q.withrotation = true, q.optshiftsbase = 4; },
           [](TOptimizeParams &q) { q.minstep = 0; }, [](TOptimizeParams &q) { q.initstep = 0; },
           [](TOptimizeParams &q) { q.maxiterations = -1; }}) {
    TOptimizeParams q = p;
    change(q);
    EXPECT_THROW(DoOptimize(d, q, cost), EKorviError);
  }
  // An empty callable is refused like a bad parameter.
  EXPECT_THROW(DoOptimize(d, p, TPlacementCost{}), EKorviError);
}

TEST_F(AlignmentSearch, WorksWithoutAWindow) {
  // With no main form the search still finds the match, and the host records nothing.
  MainForm = nullptr;
  TImageDataForRms d = Placed(40, 0);
  DoOptimize(d, Params(false), [](TImageDataForRms &r) {
    return double(std::abs(r.CoordRecountData.AddXInt) + std::abs(r.CoordRecountData.AddYInt));
  });
  EXPECT_EQ(d.CoordRecountData.AddXInt, 0);
  EXPECT_TRUE(Host.Events.empty());
}

// ---- The template search on real pictures ----

TEST_F(AlignmentSearch, TemplateSearchRecoversAKnownShift) {
  // The template is the blob centred at (30, 25). Its recounted picture is stolen before the
  // record is finalized.
  auto tframe = BlobFrame(60, 50, 30, 25);
  TImageDataForRms t = TImageDataForRms::CreateFromBitmap(*tframe, false, TRect{}, 1, 1.2, false,
                                                          TRunMode::Current());
  TWindowedBitmap32 templ = t.StealRecountedBitmap();
  t.Finalize();
  struct TCase {
    double cx, cy;
    std::int32_t wantx, wanty;
  };
  // The placement that matches is the template centre minus the frame's blob centre: (30 - 35, 25
  // - 22) = (-5, 3). Each wanted shift lies within the steps 16 down to 1.
  for (const TCase &c : {TCase{35, 22, -5, 3}, TCase{30, 25, 0, 0}, TCase{21, 33, 9, -8}}) {
    SCOPED_TRACE(std::to_string(c.wantx) + "," + std::to_string(c.wanty));
    auto frame = BlobFrame(60, 50, c.cx, c.cy);
    TImageDataForRms d = TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 1.2, false,
                                                            TRunMode::Current());
    // The third argument turns on the overlap test; the next-but-one test turns it off to compare.
    OptimizeRecountRec(d, templ, true);
    EXPECT_EQ(d.CoordRecountData.AddXInt, c.wantx);
    EXPECT_EQ(d.CoordRecountData.AddYInt, c.wanty);
    EXPECT_EQ(d.CoordRecountQF, 0.0);
    EXPECT_TRUE(d.FParamsChanged);
    // The next request draws the picture at the placement found.
    EXPECT_EQ(templ.GetRMSAgreementWithOtherBitmap(d.RecountedBitmap(), TRunMode::Current()), 0.0);
  }
}

TEST_F(AlignmentSearch, TemplateSearchAtTheOptimumUsesTheRotationTableWhenAsked) {
  auto frame = BlobFrame(40, 30, 20, 15);
  for (bool rotation : {false, true}) {
    SCOPED_TRACE(rotation);
    TImageDataForRms t = TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 1.2,
                                                            rotation, TRunMode::Current());
    TWindowedBitmap32 templ = t.StealRecountedBitmap();
    TImageDataForRms d = TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 1.2,
                                                            rotation, TRunMode::Current());
    const TCoordRecountRec start = d.CoordRecountData;
    const TOptimizeStats s = OptimizeRecountRec(d, templ, true);
    EXPECT_EQ(s.iterations, 5);
    // Template and frame are the same picture, so the start is optimal and the call counts match
    // the injected-cost case.
    EXPECT_EQ(s.costcount, rotation ? 131 : 41);
    EXPECT_EQ(d.CoordRecountData, start);
    EXPECT_EQ(d.CoordRecountQF, 0.0);
  }
}

TEST_F(AlignmentSearch, TemplateSearchWithoutOverlapChangesNothing) {
  auto frame = BlobFrame(20, 10, 10, 5);
  TImageDataForRms d = TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 1.0, false,
                                                          TRunMode::Current());
  // The sentinel shows that the skipped search stores no cost.
  d.CoordRecountQF = 77.0;
  // A template whose compared area holds no data at all.
  TWindowedBitmap32 templ;
  templ.AttachToBitmap(MakeBitmap(20, 10));
  // Every pixel of the template is transparent, so the overlap test finds nothing to compare.
  templ.bitmap->FillAll(CTranspIntCol);
  const TCoordRecountRec start = d.CoordRecountData;
  const TOptimizeStats s = OptimizeRecountRec(d, templ, true);
  EXPECT_EQ(s.iterations, 0);
  EXPECT_EQ(d.CoordRecountData, start);
  EXPECT_EQ(d.CoordRecountQF, 77.0);
  EXPECT_TRUE(Host.Events.empty());
  // Without the test the search runs; no candidate can beat 1e50 either.
  const TOptimizeStats r = OptimizeRecountRec(d, templ, false);
  EXPECT_EQ(r.iterations, 5);
  EXPECT_EQ(d.CoordRecountData, start);
  EXPECT_EQ(d.CoordRecountQF, 1e50);
}

// ---- The sum search ----

namespace {

// The list must be non-empty: the first picture is dereferenced to size the sums.
TRiSumImagesData SumsOf(std::initializer_list<const TBitmap32 *> pictures, const TRect &window) {
  TRiSumImagesData s;
  const TBitmap32 &first = **pictures.begin();
  s.SetSize(first.Width(), first.Height(), window);
  for (const TBitmap32 *p : pictures) s.AddBitmap(*p);
  return s;
}

}  // namespace

TEST_F(AlignmentSearch, SumSearchMovesTheFramesContribution) {
  auto tframe = BlobFrame(40, 30, 20, 15);
  TImageDataForRms t = TImageDataForRms::CreateFromBitmap(*tframe, false, TRect{}, 1, 1.2, false,
                                                          TRunMode::Current());
  TWindowedBitmap32 other = t.StealRecountedBitmap();

  auto frame = BlobFrame(40, 30, 24, 13);
  TImageDataForRms d = TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 1.2, false,
                                                          TRunMode::Current());
  TRiSumImagesData sums =
      SumsOf({other.bitmap.get(), other.bitmap.get(), &d.RecountedBitmap()}, d.ComparingWindow);
  // Count and cost are set by hand and checked unchanged afterwards, so the search may touch only
  // the pixel sums.
  sums.FImagesCount = 3;
  sums.FSumQF = 12.5;
  TRiSumImagesData before;
  before.Assign(sums);
  auto startpicture = std::make_unique<TBitmap32>();
  // The start picture is copied before the search, because the record redraws its picture at the
  // final placement.
  startpicture->AssignOther(d.RecountedBitmap());

  OptimizeRecountRecForSumData(d, sums, 0.0, true);
  EXPECT_EQ(d.CoordRecountData.AddXInt, -4);
  EXPECT_EQ(d.CoordRecountData.AddYInt, 2);
  // The sums now hold the frame at its final placement instead of its start one.
  TRiSumImagesData want;
  want.Assign(before);
  want.SubstractBitmap(*startpicture);
  want.AddBitmap(d.RecountedBitmap());
  EXPECT_TRUE(SameRecord(sums, want));
  EXPECT_EQ(sums.FImagesCount, 3);
  EXPECT_EQ(sums.FSumQF, 12.5);
  // The stored cost is the sum cost of the final placement, taken against the old sums.
  TRiSumImagesData work;
  EXPECT_EQ(d.CoordRecountQF, GetSumQF(d, before, *startpicture, 0.0, work));
}

TEST_F(AlignmentSearch, SumCostSubtractsTheWeightedSmoothness) {
  auto frame = BlobFrame(12, 10, 6, 5);
  TImageDataForRms d = TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 1.0, false,
                                                          TRunMode::Current());
  const TBitmap32 &placed = d.RecountedBitmap();
  auto otherframe = BlobFrame(12, 10, 4, 6);
  TRiSumImagesData sums = SumsOf({otherframe.get(), &placed}, d.ComparingWindow);
  // At the start placement the working copy equals the sums.
  TRiSumImagesData work;
  // Scratch content on entry must not matter.
  work.SetSize(3, 3, TRect{});
  // 0.75 is the smoothness weight subtracted from the agreement.
  const double c = GetSumQF(d, sums, placed, 0.75, work);
  TWindowedBitmap32 avg = sums.GetAverageBitmap();
  const double want = avg.GetRMSAgreementWithOtherBitmap(placed, TRunMode::Current()) -
                      0.75 * sums.GetSmoothCoef(TRunMode::Current());
  EXPECT_EQ(c, want);
  // The coefficient is nonzero, so the subtraction really shows in the comparison above.
  EXPECT_GT(sums.GetSmoothCoef(TRunMode::Current()), 0.0);
}

TEST_F(AlignmentSearch, SumSearchWithoutOverlapChangesNothing) {
  auto frame = BlobFrame(12, 10, 6, 5);
  TImageDataForRms d = TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 1.0, false,
                                                          TRunMode::Current());
  d.CoordRecountQF = -1.0;
  TRiSumImagesData sums = SumsOf({&d.RecountedBitmap()}, d.ComparingWindow);
  // Zeroed sums have no counts anywhere, so the overlap test ends the search before any iteration.
  sums.FillWithZeros();  // no pixel has data, so the average defines none
  TRiSumImagesData before;
  before.Assign(sums);
  const TCoordRecountRec start = d.CoordRecountData;
  const TOptimizeStats s = OptimizeRecountRecForSumData(d, sums, 1.0, true);
  EXPECT_EQ(s.iterations, 0);
  EXPECT_EQ(d.CoordRecountData, start);
  EXPECT_EQ(d.CoordRecountQF, -1.0);
  EXPECT_TRUE(SameRecord(sums, before));
  EXPECT_TRUE(d.HasRecountedBitmap());  // drawn for the test, kept by the record
  EXPECT_TRUE(Host.Events.empty());
}

TEST_F(AlignmentSearch, SumSearchRefusesACanvasSmallerThanTheSums) {
  auto frame = BlobFrame(12, 10, 6, 5);
  TImageDataForRms d = TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 1.0, false,
                                                          TRunMode::Current());
  auto big = BlobFrame(13, 10, 6, 5);
  // The sums are 13 pixels wide while the frame's canvas is 12, so their sizes cannot match.
  TRiSumImagesData sums = SumsOf({big.get()}, Rect(0, 0, 12, 9));
  TRiSumImagesData before;
  before.Assign(sums);
  const TCoordRecountRec start = d.CoordRecountData;
  TAssertCapture capture;
  EXPECT_THROW(OptimizeRecountRecForSumData(d, sums, 0.0, true), EKorviError);
  EXPECT_TRUE(SameRecord(sums, before));
  EXPECT_EQ(d.CoordRecountData, start);
  // The refusal comes as an exception alone, with no assertion text raised.
  EXPECT_TRUE(capture.Texts.empty());
}

#pragma once
// The main window. Its controls (each control's objectName is its name here), its
// commands and its fields are its own; from outside there is the widget, whether a run
// is in progress, and the engine's side (TEngineHost, reached through MainForm).
// Where the parts live: main_form.cpp creates the form, binds each control to its
// command and holds the one rule of what waits for a run; main_form_host.cpp is what
// the engine does to the window; main_form_settings.cpp the settings copy, the current
// frame and Process; main_form_browse.cpp opening, browsing, playback and the window
// pick; main_form_brightness.cpp the brightness bars and picture export;
// main_form_compare.cpp the hidden comparison, deblurring and sum-data panels.

#include <QElapsedTimer>
#include <QMenu>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "dialogs.h"
#include "engine_host.h"
#include "image_data_for_rms.h"
#include "images_source.h"
#include "list_box.h"
#include "value_mapping.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QTabWidget;
class QToolButton;
class TLabeledEdit;
class TMMPProcessor;
class TOriginGrid;
class TPictureView;
struct TWindowedBitmap32;

struct TColRecount {
  TStandardValuesRecountRecExt ValsRecount;
};

struct TComparer {
  std::array<TImageDataForRms, 2> ImageDatas;
};

class TMainForm : public QWidget, public TEngineHost {
  Q_OBJECT

 public:
  // Lays the form out and runs FormCreate; MainForm points at the window from the start.
  explicit TMainForm(QWidget *parent = nullptr);
  // Runs FormDestroy.
  ~TMainForm() override;

  // True while processing, playback or a deblurring command is on the stack. FStopped
  // cannot tell: a Stop sets it while the run is still unwinding.
  bool RunInProgress() const { return FRunDepth > 0; }

  // How the window pauses between passes (a benchmark may shorten it).
  static std::function<void(std::int32_t milliseconds)> PauseFunction;

 protected:
  void closeEvent(QCloseEvent *event) override;

 private slots:
  // Settings, processing and stop.
  void Button25Click();
  void Button8Click();
  void Button1Click();
  void Button26Click();
  void Button27Click();
  void SpecifyFrameCheckClick();
  void ShowFrameCheckClick();
  void SpecifyFramesIntervalCheckClick();
  void UseOptimizationCheckClick();
  void ComputeModeListClick();
  void ImagePageControlChange();
  // Opening inputs, browsing and playback.
  void OpenFileButtonClick();
  void Multiplebmpfiles1Click();
  void Animatedjpgfilemjpg1Click();
  void Videofile1Click();
  void Button7Click();
  void Button3Click();
  void Button18Click();
  void Button23Click();
  void Button14Click();
  void Button11Click();
  void Button10Click();
  void Button4Click();
  // Window picking.
  void Button16Click();
  void StartSelectingFrame(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void SelectFrame(Qt::KeyboardModifiers shift, int x, int y);
  void FinishSelectingFrame(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  // Brightness controls and picture export.
  void PreProcWindBegScrollScroll();
  void PreProcWindBegFineScrollScroll();
  void PreProcWindZoomScrollScroll();
  void ResWindBegScrollScroll();
  void ResWindBegFineScrollScroll();
  void ResWindZoomScrollScroll();
  void ResetPreProcScrollsButonClick();
  void SpeedButton3Click();
  void SpeedButton1Click();
  void PasteButtonClick();
  void Button6Click();
  void Button29Click();
  void Button2Click();
  void Button9Click();
  void Button12Click();
  // Comparison, deblurring and sum data.
  void Button5Click();
  void ComparShowModeListClick();
  void SpeedButton4Click();
  void SpeedButton5Click();
  void SpeedButton6Click();
  void SpeedButton7Click();
  void Button15Click();
  void Button17Click();
  void Button21Click();
  void Button22Click();
  void Button19Click();
  void Button20Click();
  void Button30Click();
  void Button24Click();

 private:
  // The window tests' one door (tests/app/app_test_support.h), for what the window does
  // not show; everything else they find by object name and watch on the widgets.
  friend struct TMainFormTestAccess;

  // --- TEngineHost: what the engine does to the window -------------------------------
  // Private here: the engine calls them through MainForm, a test through TEngineHost.
  void ProcessMessages() override;
  void Sleep(std::int32_t milliseconds) override;
  void STBeep() override;
  void SetImagePage(std::int32_t pageindex) override;
  void SetEditText(TEngineEdit edit, const std::string &text) override;
  void ClearCells() override;
  void AddFourValuesToBottom(double value1, double value2, double value3, double value4,
                             bool autoincreaserowcount) override;
  void AddThreeValuesToBottom(double value1, double value2, double value3,
                              bool autoincreaserowcount) override;
  void SetActiveImageMode(std::int32_t imageindex) override;
  bool ShowBitmap(const TBitmap32 *bitmap) override;
  void ShowPreProcBitmap(const TBitmap32 &bitmap) override;
  void ShowPreProcWindBitmap(const TWindowedBitmap32 &bitmap) override;
  void ShowResData() override;
  void ShowNotice(const std::string &text) override;

  // --- Views --------------------------------------------------------------------------
  bool ShowWindowedBitmap(const TBitmap32 &bitmap, const TRect &comparerect);
  void ShowResultingBitmap(const TWindowedBitmap32 &bitmap);

  // --- Current frame and settings -------------------------------------------------
  bool ShowCurFrame(bool gotonextframe = false);
  bool ShowNextFrame() { return ShowCurFrame(true); }
  // forrun: the copy starts a run, whose memory is checked before the source reads a
  // frame.
  void UpdateProcessor(bool forrun = false);
  void WatchCompsEnabled();

  // Marks a run (processing, playback, deblurring) on the stack: FStopped is False
  // inside and True again when it ends, however it ends. A close asked for meanwhile
  // happens once the run has returned.
  class TRunScope {
   public:
    explicit TRunScope(TMainForm &form);
    ~TRunScope();
    TRunScope(const TRunScope &) = delete;
    TRunScope &operator=(const TRunScope &) = delete;

   private:
    TMainForm &FForm;
  };

  // What waits for a run. A run owns the driver, its source and the shown result's
  // sums; each command says here whether it touches them (ConnectHandlers gives every
  // control its kind), and Allowed is the one rule that decides.
  enum class TCommandKind {
    Free,           // touches none of them: runs at any time
    TouchesDriver,  // refused during a run, with a beep and a notice
    SettingTick,    // a tick that copies the settings: refused the same way, and the
                    // tick goes back
  };
  bool Allowed(TCommandKind kind) const;
  void Refuse(QWidget *anchor, TCommandKind kind);
  // Runs one command: refuses it when Allowed says no, and shows any error in the error
  // box instead of letting it reach Qt. An error while idle leaves the window idle
  // (FStopped True).
  void RunCommand(QWidget *anchor, TCommandKind kind, const std::function<void()> &command);

  void FormCreate();
  void FormDestroy();
  void CreateControls();
  void CreatePictureTabs();
  void CreateSourceFileTab();
  void CreateSourceVideoTab();
  void CreateProcessingTab();
  void CreateImageTab();
  void CreateComparisonPanel(QWidget *parent);
  void ConnectHandlers();

  // The current frame again, unless Allowed keeps the source for a run (then the
  // redraw is skipped, nothing refused).
  void RedrawCurFrameWhenIdle();
  void UpdatePreProcWindColRecount();
  void UpdateResWindColRecount();
  void SetImageSize(TPictureView &image, std::int32_t newwidth, std::int32_t newheight);

  // The two-frame comparison and the sum-data window edits.
  void UpdateComparer();
  void UpdateComparerAndShowResult();
  void UpdateSumDataBordersByComps();
  void UpdateWindowBordersCompsBySumData();
  // Prepares frame `edit` (1-based) of the input into a comparison frame.
  void PrepareComparisonFrame(const QLineEdit *edit, TImageDataForRms &into, const TRunMode &mode);
  void StepComparisonShift(QLineEdit *edit, std::int32_t step);
  // Runs the deblurring of observed into estimate as a run (Stop ends it), then shows
  // the estimate as the result.
  void RunDeblurring(const TRiSumImagesData &observed, TRiSumImagesData &estimate, double contstep);

  // How an open command shows the first frame.
  enum class TOpenShow { StepThenRewind, CurrentFrame, StepOnly };
  void OpenInput(const QString *filter, TImSourceType kind, TOpenShow show,
                 const QString &standardlocation);
  // Which handlers the source view's mouse has: none, the mouse-down one, or the
  // move and up ones of a pick under way.
  enum class TPickState { Idle, Armed, Dragging };
  TPickState FPickState = TPickState::Idle;
  // The view of the active tab; the report tab counts as the result view.
  TPictureView &ActiveView();

  // The progress edits take their texts at most about sixty times a second: the
  // searches write them at every halving of the step, far more often than anyone can
  // read, and each text costs a layout. The last texts are always applied when a run
  // ends and whenever the window handles its events after a pause of that length.
  void FlushEditTexts();
  void SetViewsRepaintInterval(int milliseconds);
  std::array<std::optional<QString>, KEngineEditCount> FPendingEditTexts;
  QElapsedTimer FSinceEditFlush;
  // When the window last serviced its events, and whether the next request must be
  // serviced whatever the time (at the start of a run and after a pause).
  QElapsedTimer FSinceMessages;
  bool FMessagesDue = false;

  std::int32_t FWorkImageFirstX = 0;
  std::int32_t FWorkImageFirstY = 0;
  std::int32_t FRunDepth = 0;
  bool FCloseRequested = false;

  // --- Controls, by tab and panel -------------------------------------------------
  QTabWidget *ImagePageControl = nullptr;
  QWidget *SourcePictureSheet = nullptr, *PreprocessingPictureSheet = nullptr,
          *ResultingPictureTab = nullptr, *TabSheet1 = nullptr;
  QWidget *ImagePanel = nullptr;
  QScrollArea *ScrollBox1 = nullptr, *ScrollBox2 = nullptr, *ScrollBox3 = nullptr;
  TPictureView *SourceImage = nullptr, *PreProcImage = nullptr, *ResultImage = nullptr;
  QWidget *Panel3 = nullptr, *Panel1 = nullptr, *Panel5 = nullptr, *Panel4 = nullptr;
  TLabeledEdit *StepNumEdit = nullptr, *AddXEdit = nullptr, *AddYEdit = nullptr,
               *RotAngEdit = nullptr, *CurStepMultEdit = nullptr, *CurStepQEdit = nullptr;
  QPushButton *Button13 = nullptr, *Button28 = nullptr;
  QScrollBar *PreProcWindBegScroll = nullptr, *PreProcWindBegFineScroll = nullptr,
             *PreProcWindZoomScroll = nullptr;
  QToolButton *SpeedButton1 = nullptr, *PasteButton = nullptr, *ResetPreProcScrollsButon = nullptr;
  TLabeledEdit *ResqfEdit = nullptr, *ResSmCoefEdit = nullptr;
  QScrollBar *ResWindBegScroll = nullptr, *ResWindBegFineScroll = nullptr,
             *ResWindZoomScroll = nullptr;
  QToolButton *SpeedButton2 = nullptr, *SpeedButton8 = nullptr, *ResetResScrollsButton = nullptr;
  TOriginGrid *OriginGrid1 = nullptr;

  QWidget *Panel2 = nullptr;
  QTabWidget *DownPageControl = nullptr;
  QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button9 = nullptr;  // covered

  QWidget *TabSheet3 = nullptr;  // "Source file"
  QPushButton *OpenFileButton = nullptr, *Button7 = nullptr, *Button3 = nullptr,
              *Button18 = nullptr, *Button23 = nullptr;
  QCheckBox *StandFileNamesCheck = nullptr;
  QWidget *Panel7 = nullptr;
  QPushButton *Button19 = nullptr, *Button20 = nullptr, *Button24 = nullptr;
  QLineEdit *SumDataLeftEdit = nullptr, *SumDataTopEdit = nullptr, *SumDataRightEdit = nullptr,
            *SumDataBottomEdit = nullptr;

  QWidget *TabSheet4 = nullptr;  // "Source video parameters"
  TLabeledEdit *FrameNumEdit = nullptr, *GoToFrameNumEdit = nullptr;
  QPushButton *Button14 = nullptr, *Button4 = nullptr, *Button26 = nullptr, *Button11 = nullptr,
              *Button10 = nullptr, *Button12 = nullptr;
  QCheckBox *ShowImagesAsOutsCheck = nullptr, *SpecifyFrameCheck = nullptr,
            *ShowFrameCheck = nullptr;
  TLabeledEdit *FrameXBegEdit = nullptr, *FrameXLastEdit = nullptr, *FrameYBegEdit = nullptr,
               *FrameYLastEdit = nullptr;
  QPushButton *Button16 = nullptr, *Button25 = nullptr;
  TLabeledEdit *KSizeEdit = nullptr, *KSizeAdd = nullptr;

  QWidget *TabSheet5 = nullptr;  // "Processing parameters"
  QCheckBox *SpecifyFramesIntervalCheck = nullptr;
  TLabeledEdit *BegFrameProcEdit = nullptr, *LastFrameProcEdit = nullptr;
  TListBox *ComputeModeList = nullptr;
  TLabeledEdit *DerivLevelEdit = nullptr;
  QCheckBox *UseOptimizationCheck = nullptr, *UseRotationCheck = nullptr,
            *UseContrastCoefCheck = nullptr;
  TLabeledEdit *ContrastCoefEdit = nullptr;
  QLabel *Label1 = nullptr, *Label2 = nullptr;
  QPushButton *Button8 = nullptr, *Button27 = nullptr;
  QWidget *Panel6 = nullptr;
  TLabeledEdit *ComparFrame1Num = nullptr, *ComparFrame2Num = nullptr, *ComparFrame2dx = nullptr,
               *ComparFrame2dy = nullptr;
  QToolButton *SpeedButton4 = nullptr, *SpeedButton5 = nullptr, *SpeedButton6 = nullptr,
              *SpeedButton7 = nullptr;
  QPushButton *Button5 = nullptr;
  TLabeledEdit *ComparQFactorEdit = nullptr;
  TListBox *ComparShowModeList = nullptr;
  QPushButton *Button15 = nullptr, *Button17 = nullptr, *Button21 = nullptr;
  TLabeledEdit *ContStepEdit = nullptr;
  QPushButton *Button22 = nullptr;
  TPictureView *Image1 = nullptr;

  QWidget *TabSheet2 = nullptr;  // "Image"
  QPushButton *Button6 = nullptr, *Button29 = nullptr;

  TFileDialogState OpenDialog1, SaveDialog1;
  QMenu *OpenFileMenu = nullptr;
  QAction *Multiplebmpfiles1 = nullptr, *Animatedjpgfilemjpg1 = nullptr, *Videofile1 = nullptr;

  // --- The window's own fields ------------------------------------------------------
  std::unique_ptr<TMMPProcessor> FMMProc;
  TColRecount FPreProcWindColRecount;
  TColRecount FResWindColRecount;
  TComparer FComparer;
  std::unique_ptr<TBitmap32> FInitGuessBitmap;
  // FStopped and FResSumImagesData are the engine's view of the window (TEngineHost).
};

// The one main window, as the window sees it (MainForm is its engine-side alias).
TMainForm *MainWindow();

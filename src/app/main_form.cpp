/*
 * Builds the main window's controls in code, wires their signals to the form's handlers and keeps
 * the window's run state. Each handler connected here is called through RunCommand. RunCommand
 * refuses any command that is not Free while a run is in progress, and turns an exception into an
 * error box. TRunScope marks a run: a depth counter slows the views' repainting on entering the
 * outermost run. Leaving that run restores the interval, marks the window stopped and carries out
 * a close that closeEvent put off during the run.
 */
#include "main_form.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "accessibility.h"
#include "korvi_error.h"
#include "labeled_edit.h"
#include "list_box.h"
#include "mmp_processor.h"
#include "origin_grid.h"
#include "picture_view.h"
#include "window_utils.h"

namespace {

// The window that MainWindow() returns. It is set before FormCreate runs and cleared only by the
// window it points to.
TMainForm *TheWindow = nullptr;

// The form's sizes: the client area, the bottom settings panel, and on the picture tabs
// the right panel and the bottom strip of brightness controls.
constexpr int KClientWidth = 1179;
constexpr int KClientHeight = 699;
constexpr int KSettingsPanelHeight = 154;
constexpr int KRightPanelWidth = 179;
constexpr int KBrightnessStripHeight = 59;
// The views repaint at most about thirty times a second while a run goes on.
constexpr int KRunRepaintIntervalMs = 33;
// Controls the form keeps below a panel's visible area.
constexpr int KBelowVisibleArea = 5000;
// Shown in the title by FormCreate, giving "Korvi ver 1.0 build 42".
constexpr int KBuildNumber = 42;

// A named push button at an absolute position on parent, which owns it. h defaults to the 25-pixel
// height that most of the form's buttons use.
QPushButton *MakeButton(QWidget *parent, const char *name, const QString &caption, int x, int y,
                        int w, int h = 25) {
  auto *b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setGeometry(x, y, w, h);
  return b;
}

// No geometry is set here: the brightness strips place these buttons through a layout, and the
// arrow cross through setGeometry. With auto-raise off the button's frame is drawn at all times.
QToolButton *MakeSpeedButton(QWidget *parent, const char *name, const QString &caption) {
  auto *b = new QToolButton(parent);
  b->setObjectName(name);
  b->setText(caption);
  b->setAutoRaise(false);
  return b;
}

// Every tick on the form is 17 pixels high. Its starting state is set before ConnectHandlers
// connects toggled, so setChecked here runs no handler.
QCheckBox *MakeCheck(QWidget *parent, const char *name, const QString &caption, int x, int y, int w,
                     bool checked) {
  auto *c = new QCheckBox(caption, parent);
  c->setObjectName(name);
  c->setGeometry(x, y, w, 17);
  c->setChecked(checked);
  return c;
}

// The edit gets SetBounds' default height of 19, and its caption label goes above it. So y is the
// edit's top, not the label's.
TLabeledEdit *MakeEdit(QWidget *parent, const char *name, const QString &caption,
                       const QString &text, int x, int y, int w) {
  auto *e = new TLabeledEdit(parent, name, caption, text);
  e->SetBounds(x, y, w);
  return e;
}

// The bar's tip names it for assistive technology too: it has no caption.
QScrollBar *MakeBar(QWidget *parent, const char *name, int maximum, const QString &tip) {
  auto *bar = new QScrollBar(Qt::Horizontal, parent);
  bar->setObjectName(name);
  bar->setAccessibleName(tip);
  bar->setToolTip(tip);
  // The range is 0..maximum and the value starts at 0. ConnectHandlers connects valueChanged
  // later, so these calls run no handler.
  bar->setRange(0, maximum);
  bar->setValue(0);
  return bar;
}

// For a control the form keeps below its panel's visible area: nobody reaches it there,
// and neither shall the keyboard or assistive technology.
void PutOutOfReach(QWidget *control) {
  control->setFocusPolicy(Qt::NoFocus);
  HideFromAssistiveTechnology(control);
}

// A panel made with a null parent gets its owner later: addTab takes the panel over as a tab page.
QWidget *MakePanel(QWidget *parent, const char *name) {
  auto *p = new QWidget(parent);
  p->setObjectName(name);
  // A panel fills its own background, so that a control in it that changes (a progress
  // edit during a run) repaints only the panel, not the tabs and the form behind it.
  p->setAutoFillBackground(true);
  return p;
}

// A borderless scroll box holding a picture control at its top-left corner, named for
// assistive technology by the caption of its tab.
QScrollArea *MakeScrollBox(QWidget *parent, const char *name, const QString &caption,
                           TPictureView *&view, const char *viewname) {
  // With widgetResizable off, the box does not stretch or shrink the view to fit. The box scrolls
  // when the view is larger than it. The view is returned through the reference, and the box takes
  // it over.
  auto *box = new QScrollArea(parent);
  box->setObjectName(name);
  box->setAccessibleName(caption);
  box->setFrameShape(QFrame::NoFrame);
  box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  box->setWidgetResizable(false);
  view = new TPictureView;
  view->setObjectName(viewname);
  view->setAccessibleName(viewname);
  box->setWidget(view);
  return box;
}

}  // namespace

// Null before a window has been constructed and after that window is destroyed.
TMainForm *MainWindow() { return TheWindow; }

// Controls are made and connected before FormCreate runs, so FormCreate changes tabs and list rows
// under signal blockers to keep those handlers quiet. FormCreate runs as a Free command inside
// RunCommand, so an error in it ends in an error box and does not propagate out of the
// constructor.
TMainForm::TMainForm(QWidget *parent) : QWidget(parent) {
  GuardAssistiveTechnology(this);
  // The engine may report from FormCreate on.
  TheWindow = this;
  MainForm = this;
  setObjectName("MainForm");
  // Child controls inherit this 11-pixel font unless they set their own, as Button8 does with its
  // bold copy.
  QFont font("Tahoma");
  font.setPixelSize(11);
  setFont(font);
  // This starting size is what FormCreate passes to AlignForm when it places the window.
  resize(KClientWidth, KClientHeight);
  CreateControls();
  ConnectHandlers();
  RunCommand(this, TCommandKind::Free, [this] { FormCreate(); });
}

// The processor is released first. Each global is cleared only if it still points to this window,
// so it never clears a pointer to another window.
TMainForm::~TMainForm() {
  FormDestroy();
  if (MainForm == this) MainForm = nullptr;
  if (TheWindow == this) TheWindow = nullptr;
}

void TMainForm::FormCreate() {
  setWindowTitle(QString("Korvi ver 1.0 build %1").arg(KBuildNumber));
  // Number texts are read and written with "." whatever the locale (the shared
  // parsers and FormatReal never look at it), so there is no separator to set.
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    // AlignForm works in screen-relative numbers, and the screen's top-left corner is added back,
    // so a screen not at (0, 0) is placed correctly. With no primary screen the window stays where
    // Qt puts it.
    const QRect area = screen->geometry();
    const TFormPosition p = AlignForm(area.width(), area.height(), width(), height());
    move(area.left() + p.Left, area.top() + p.Top);
  }
  // The processor starts with JPEG file input. It holds a pointer to FStopped, so the form's stop
  // commands and TRunScope change the flag it sees.
  FMMProc = std::make_unique<TMMPProcessor>(TImSourceType::ismJpegFile);
  FMMProc->FOutShowData.FStopVar = &FStopped;
  FPreProcWindColRecount.ValsRecount.InitAsClear();
  FResWindColRecount.ValsRecount.InitAsClear();
  {
    // ImagePageControlChange is connected already; the blockers keep it from running for these
    // starting pages.
    const QSignalBlocker b1(ImagePageControl), b2(DownPageControl);
    ImagePageControl->setCurrentIndex(KSourcePicturePage);
    DownPageControl->setCurrentIndex(0);
  }
  WatchCompsEnabled();
  FInitGuessBitmap.reset();
  {
    // Starts the compare show mode at row 2 ("Show diff") and the compute mode at row 0 ("Obtain
    // averaged picture"). The blocked lists emit no Click, so neither handler runs.
    const QSignalBlocker b1(ComparShowModeList), b2(ComputeModeList);
    ComparShowModeList->setCurrentRow(2);
    ComputeModeList->setCurrentRow(0);
  }
  UpdateProcessor();
  // Set last, after every starting step has finished, so the window starts idle.
  FStopped = true;
}

// Runs from the destructor body, so the processor and bitmap are released before QWidget's
// destructor deletes the child controls.
void TMainForm::FormDestroy() {
  FMMProc.reset();
  FInitGuessBitmap.reset();
}

void TMainForm::CreateControls() {
  // The picture tabs sit above the fixed-height settings panel. With stretch 1 the tabs take all
  // the height the panel leaves.
  auto *top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);

  ImagePageControl = new QTabWidget(this);
  ImagePageControl->setObjectName("ImagePageControl");
  ImagePageControl->setAccessibleName("ImagePageControl");
  top->addWidget(ImagePageControl, 1);
  CreatePictureTabs();

  Panel2 = MakePanel(this, "Panel2");
  Panel2->setFixedHeight(KSettingsPanelHeight);
  top->addWidget(Panel2);
  // Three buttons lie under the settings pages, where nobody can reach them: not the
  // mouse, the keyboard nor assistive technology, which would otherwise also hear a
  // second "Save image" and a third "Stop".
  Button1 = MakeButton(Panel2, "Button1", "Stop", 900, 60, 75);
  Button2 = MakeButton(Panel2, "Button2", "Copy image to Clipboard", 980, 60, 150);
  Button9 = MakeButton(Panel2, "Button9", "Save image", 980, 90, 150);
  // Disabled as well as unfocusable and hidden, so neither the mouse nor the keyboard can press
  // them.
  for (QPushButton *b : {Button1, Button2, Button9}) {
    b->setFocusPolicy(Qt::NoFocus);
    b->setEnabled(false);
    HideFromAssistiveTechnology(b);
  }
  DownPageControl = new QTabWidget(Panel2);
  DownPageControl->setObjectName("DownPageControl");
  DownPageControl->setAccessibleName("DownPageControl");
  auto *panellayout = new QVBoxLayout(Panel2);
  panellayout->setContentsMargins(0, 0, 0, 0);
  panellayout->addWidget(DownPageControl);
  // DownPageControl fills Panel2 through its layout. Raising it puts it above the three buttons
  // made before it, so it covers them.
  DownPageControl->raise();
  CreateSourceFileTab();
  CreateSourceVideoTab();
  CreateProcessingTab();
  CreateImageTab();

  // The three actions are bound by bindaction, which anchors any refusal notice at OpenFileButton.
  OpenFileMenu = new QMenu(this);
  OpenFileMenu->setObjectName("OpenFileMenu");
  Multiplebmpfiles1 = OpenFileMenu->addAction("Multiple bitmap files");
  Multiplebmpfiles1->setObjectName("Multiplebmpfiles1");
  Animatedjpgfilemjpg1 = OpenFileMenu->addAction("Multiple jpg file (.mjpg)");
  Animatedjpgfilemjpg1->setObjectName("Animatedjpgfilemjpg1");
  Videofile1 = OpenFileMenu->addAction("Video file");
  Videofile1->setObjectName("Videofile1");
}

void TMainForm::CreatePictureTabs() {
  // A panel inside the tab holds the scroll box, and each level has zero margins, so the picture
  // reaches the tab's edges.
  SourcePictureSheet = MakePanel(nullptr, "SourcePictureSheet");
  ImagePageControl->addTab(SourcePictureSheet, "Source picture");
  ImagePanel = MakePanel(SourcePictureSheet, "ImagePanel");
  auto *sheetlayout = new QVBoxLayout(SourcePictureSheet);
  sheetlayout->setContentsMargins(0, 0, 0, 0);
  sheetlayout->addWidget(ImagePanel);
  auto *imagelayout = new QVBoxLayout(ImagePanel);
  imagelayout->setContentsMargins(0, 0, 0, 0);
  imagelayout->addWidget(
      MakeScrollBox(ImagePanel, "ScrollBox1", "Source picture", SourceImage, "SourceImage"));

  // The pre-processing and result tabs share one shape: the picture, a right panel and
  // a strip of brightness controls below.
  auto brightnesstab = [this](const char *sheetname, const QString &caption, const char *boxname,
                              TPictureView *&view, const char *viewname, const char *rightname,
                              QWidget *&right, const char *stripname, QWidget *&strip) {
    // The grid puts the scroll box at (0,0) and the fixed-width right panel at (0,1). The strip
    // spans both columns in row 1. The two panels are handed back through the reference
    // parameters.
    QWidget *sheet = MakePanel(nullptr, sheetname);
    ImagePageControl->addTab(sheet, caption);
    auto *grid = new QGridLayout(sheet);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(MakeScrollBox(sheet, boxname, caption, view, viewname), 0, 0);
    right = MakePanel(sheet, rightname);
    right->setFixedWidth(KRightPanelWidth);
    grid->addWidget(right, 0, 1);
    strip = MakePanel(sheet, stripname);
    strip->setFixedHeight(KBrightnessStripHeight);
    grid->addWidget(strip, 1, 0, 1, 2);
    return sheet;
  };
  auto brightnessstrip = [](QWidget *strip, QScrollBar *coarse, QScrollBar *fine, QScrollBar *gain,
                            QToolButton *copy, QToolButton *paste, QToolButton *reset) {
    // The three bars stack in a column that takes the spare width (stretch 1). The copy, paste and
    // reset buttons follow, each at least 56 pixels wide.
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(6, 3, 6, 3);
    auto *bars = new QVBoxLayout;
    bars->setSpacing(2);
    for (QScrollBar *bar : {coarse, fine, gain}) bars->addWidget(bar);
    row->addLayout(bars, 1);
    for (QToolButton *b : {copy, paste, reset}) {
      b->setMinimumWidth(56);
      row->addWidget(b);
    }
  };

  PreprocessingPictureSheet =
      brightnesstab("PreprocessingPictureSheet", "Pre-precessing picture", "ScrollBox2",
                    PreProcImage, "PreProcImage", "Panel3", Panel3, "Panel1", Panel1);
  const char *editnames[] = {"StepNumEdit", "AddXEdit",        "AddYEdit",
                             "RotAngEdit",  "CurStepMultEdit", "CurStepQEdit"};
  const char *editcaptions[] = {
      "Current step:", "X shift:", "Y shift:", "Rotation:", "Step mult.:", "Step Q factor:"};
  TLabeledEdit **edits[] = {&StepNumEdit, &AddXEdit,        &AddYEdit,
                            &RotAngEdit,  &CurStepMultEdit, &CurStepQEdit};
  // The three arrays are parallel, so KEngineEditCount may not exceed their six entries. Edit i is
  // at y = 24 + 42*i, leaving room for its label above: edit 0 at 24, edit 5 at 234.
  for (int i = 0; i < KEngineEditCount; ++i)
    *edits[i] = MakeEdit(Panel3, editnames[i], editcaptions[i], "", 10, 24 + 42 * i, 160);
  Button13 = MakeButton(Panel3, "Button13", "Copy", 10, KBelowVisibleArea, 75);
  PutOutOfReach(Button13);
  // The coarse offset and gain bars run 0..500 and the fine bar 0..80. The result tab's bars use
  // the same ranges.
  PreProcWindBegScroll = MakeBar(Panel1, "PreProcWindBegScroll", 500, "Brightness offset");
  PreProcWindBegFineScroll =
      MakeBar(Panel1, "PreProcWindBegFineScroll", 80, "Fine brightness offset");
  PreProcWindZoomScroll = MakeBar(Panel1, "PreProcWindZoomScroll", 500, "Contrast gain");
  SpeedButton1 = MakeSpeedButton(Panel1, "SpeedButton1", "Copy");
  PasteButton = MakeSpeedButton(Panel1, "PasteButton", "Paste");
  ResetPreProcScrollsButon = MakeSpeedButton(Panel1, "ResetPreProcScrollsButon", "Reset");
  brightnessstrip(Panel1, PreProcWindBegScroll, PreProcWindBegFineScroll, PreProcWindZoomScroll,
                  SpeedButton1, PasteButton, ResetPreProcScrollsButon);

  ResultingPictureTab =
      brightnesstab("ResultingPictureTab", "Resulting picture", "ScrollBox3", ResultImage,
                    "ResultImage", "Panel5", Panel5, "Panel4", Panel4);
  // The result panel's two edits take the first two slots of the pre-processing panel's 42-pixel
  // spacing, y 24 and 66.
  ResqfEdit = MakeEdit(Panel5, "ResqfEdit", "Final Q factor:", "", 10, 24, 160);
  ResSmCoefEdit =
      MakeEdit(Panel5, "ResSmCoefEdit", "Final smoothing coefficient:", "", 10, 66, 160);
  Button28 = MakeButton(Panel5, "Button28", "Copy", 10, KBelowVisibleArea, 75);
  PutOutOfReach(Button28);
  ResWindBegScroll = MakeBar(Panel4, "ResWindBegScroll", 500, "Brightness offset");
  ResWindBegFineScroll = MakeBar(Panel4, "ResWindBegFineScroll", 80, "Fine brightness offset");
  ResWindZoomScroll = MakeBar(Panel4, "ResWindZoomScroll", 500, "Contrast gain");
  SpeedButton2 = MakeSpeedButton(Panel4, "SpeedButton2", "Copy");
  SpeedButton8 = MakeSpeedButton(Panel4, "SpeedButton8", "Paste");
  ResetResScrollsButton = MakeSpeedButton(Panel4, "ResetResScrollsButton", "Reset");
  brightnessstrip(Panel4, ResWindBegScroll, ResWindBegFineScroll, ResWindZoomScroll, SpeedButton2,
                  SpeedButton8, ResetResScrollsButton);

  TabSheet1 = MakePanel(nullptr, "TabSheet1");
  ImagePageControl->addTab(TabSheet1, "Report section");
  // The grid fills the report tab, with zero margins, through the layout made below.
  OriginGrid1 = new TOriginGrid(TabSheet1);
  OriginGrid1->setObjectName("OriginGrid1");
  // The header row stays empty; assistive technology names the columns after what a
  // processing run writes into them.
  OriginGrid1->SetColumnNames({"X shift", "Y shift", "Rotation", "Q factor"});
  auto *gridlayout = new QVBoxLayout(TabSheet1);
  gridlayout->setContentsMargins(0, 0, 0, 0);
  gridlayout->addWidget(OriginGrid1);
}

void TMainForm::CreateSourceFileTab() {
  TabSheet3 = MakePanel(nullptr, "TabSheet3");
  DownPageControl->addTab(TabSheet3, "Source file");
  OpenFileButton = MakeButton(TabSheet3, "OpenFileButton", "Open file", 8, 10, 120, 28);
  Button7 = MakeButton(TabSheet3, "Button7", "Load multiple bitmaps", 140, 10, 140);
  Button3 = MakeButton(TabSheet3, "Button3", "Load ,mjpeg file", 140, 40, 140);
  Button18 = MakeButton(TabSheet3, "Button18", "Load single img", 290, 10, 120);
  Button23 = MakeButton(TabSheet3, "Button23", "Load video file", 290, 40, 120);
  StandFileNamesCheck =
      MakeCheck(TabSheet3, "StandFileNamesCheck", "Standard file locations", 140, 72, 200, false);
  // Of the loading controls, only OpenFileButton is left visible on this tab.
  for (QWidget *w :
       std::initializer_list<QWidget *>{Button7, Button3, Button18, Button23, StandFileNamesCheck})
    w->setVisible(false);

  // Panel7 and everything on it start hidden.
  Panel7 = MakePanel(TabSheet3, "Panel7");
  Panel7->setGeometry(440, 4, 420, 112);
  Panel7->setVisible(false);
  Button19 = MakeButton(Panel7, "Button19", "Save sum res data", 8, 6, 140);
  Button20 = MakeButton(Panel7, "Button20", "Load sum res data", 8, 38, 140);
  // These edits have no caption label, unlike MakeEdit's. Each one starts with its own name as its
  // text, and that name also names it for assistive technology.
  auto plainedit = [this](const char *name, int x, int y) {
    auto *e = new QLineEdit(name, Panel7);
    e->setObjectName(name);
    e->setAccessibleName(name);
    e->setGeometry(x, y, 120, 19);
    return e;
  };
  SumDataLeftEdit = plainedit("SumDataLeftEdit", 160, 8);
  SumDataTopEdit = plainedit("SumDataTopEdit", 290, 8);
  SumDataRightEdit = plainedit("SumDataRightEdit", 160, 34);
  SumDataBottomEdit = plainedit("SumDataBottomEdit", 290, 34);
  Button24 = MakeButton(Panel7, "Button24", "Update", 160, 62, 80);
}

void TMainForm::CreateSourceVideoTab() {
  TabSheet4 = MakePanel(nullptr, "TabSheet4");
  DownPageControl->addTab(TabSheet4, "Source video parameters");
  FrameNumEdit = MakeEdit(TabSheet4, "FrameNumEdit", "Frame N", "1", 10, 24, 90);
  // Read-only, so the user can select its text but not type in it.
  FrameNumEdit->setReadOnly(true);
  GoToFrameNumEdit = MakeEdit(TabSheet4, "GoToFrameNumEdit", "Go to frame N", "3000", 10, 68, 90);
  Button14 = MakeButton(TabSheet4, "Button14", "Go", 106, 65, 50);
  Button11 = MakeButton(TabSheet4, "Button11", "First frame", 176, 8, 100);
  Button10 = MakeButton(TabSheet4, "Button10", "Next frame", 176, 36, 100);
  Button4 = MakeButton(TabSheet4, "Button4", "Play video", 176, 64, 100);
  Button26 = MakeButton(TabSheet4, "Button26", "Stop", 176, 92, 100);
  Button12 = MakeButton(TabSheet4, "Button12", "Show current image as out", 10, 92, 150);
  ShowImagesAsOutsCheck = MakeCheck(TabSheet4, "ShowImagesAsOutsCheck",
                                    "Show all images as outputs", 10, 100, 160, false);
  // Both start hidden.
  Button12->setVisible(false);
  ShowImagesAsOutsCheck->setVisible(false);

  SpecifyFrameCheck =
      MakeCheck(TabSheet4, "SpecifyFrameCheck", "Specify window", 300, 8, 120, false);
  ShowFrameCheck = MakeCheck(TabSheet4, "ShowFrameCheck", "Show window", 430, 8, 120, true);
  // The starting window edges: x from 600 to 700, y from 200 to 500.
  FrameXBegEdit = MakeEdit(TabSheet4, "FrameXBegEdit", "XBeg", "600", 300, 48, 60);
  FrameXLastEdit = MakeEdit(TabSheet4, "FrameXLastEdit", "XLast", "700", 368, 48, 60);
  FrameYBegEdit = MakeEdit(TabSheet4, "FrameYBegEdit", "YBeg", "200", 436, 48, 60);
  FrameYLastEdit = MakeEdit(TabSheet4, "FrameYLastEdit", "YLast", "500", 504, 48, 60);
  Button16 = MakeButton(TabSheet4, "Button16", "Pick window on screen", 300, 78, 264);

  KSizeEdit = MakeEdit(TabSheet4, "KSizeEdit", "Window size multiplication", "1", 596, 24, 170);
  KSizeAdd = MakeEdit(TabSheet4, "KSizeAdd", "Window size addition", "1.2", 596, 68, 170);
  Button25 = MakeButton(TabSheet4, "Button25", "Set", 786, 65, 80);
}

void TMainForm::CreateProcessingTab() {
  TabSheet5 = MakePanel(nullptr, "TabSheet5");
  DownPageControl->addTab(TabSheet5, "Processing parameters");
  SpecifyFramesIntervalCheck = MakeCheck(TabSheet5, "SpecifyFramesIntervalCheck",
                                         "Specify frames interval", 10, 8, 170, false);
  BegFrameProcEdit = MakeEdit(TabSheet5, "BegFrameProcEdit", "Beg", "1", 10, 48, 70);
  LastFrameProcEdit = MakeEdit(TabSheet5, "LastFrameProcEdit", "Last", "50", 90, 48, 70);
  // Both start disabled, as SpecifyFramesIntervalCheck starts unticked.
  BegFrameProcEdit->setEnabled(false);
  LastFrameProcEdit->setEnabled(false);

  ComputeModeList = new TListBox(TabSheet5);
  ComputeModeList->setObjectName("ComputeModeList");
  ComputeModeList->setAccessibleName("Compute mode");
  ComputeModeList->addItems({"Obtain averaged picture", "Obtain difference picture",
                             "Obtain difference divided by averaged picture",
                             "Obtain Nth derivatives picture"});
  ComputeModeList->setGeometry(190, 8, 280, 68);
  DerivLevelEdit = MakeEdit(TabSheet5, "DerivLevelEdit", "Derivative level", "1", 190, 96, 100);
  // Starts disabled while compute mode row 0 is selected by FormCreate.
  DerivLevelEdit->setEnabled(false);

  UseOptimizationCheck =
      MakeCheck(TabSheet5, "UseOptimizationCheck", "Use XY optiomization", 490, 8, 170, true);
  UseRotationCheck = MakeCheck(TabSheet5, "UseRotationCheck", "Use rotation", 490, 28, 170, true);
  UseContrastCoefCheck =
      MakeCheck(TabSheet5, "UseContrastCoefCheck", "Use contrast coefficient", 490, 48, 170, false);
  ContrastCoefEdit = MakeEdit(TabSheet5, "ContrastCoefEdit", "Contr. coef: ", "10", 490, 96, 80);
  Label1 =
      new QLabel("The contrast coefficient can slightly increase the quality of the ", TabSheet5);
  Label1->setObjectName("Label1");
  Label1->setGeometry(584, 84, 362, 14);
  Label2 = new QLabel("resulting picture, but it is very CPU consuming", TabSheet5);
  Label2->setObjectName("Label2");
  Label2->setGeometry(584, 98, 362, 14);

  Button8 = MakeButton(TabSheet5, "Button8", "Process", 950, 10, 110, 34);
  Button27 = MakeButton(TabSheet5, "Button27", "Stop", 950, 52, 110, 28);
  QFont bold = Button8->font();
  bold.setBold(true);
  // Button8 is the only bold control the form makes. Its font is the inherited 11-pixel Tahoma
  // with bold added.
  Button8->setFont(bold);

  Panel6 = MakePanel(TabSheet5, "Panel6");
  Panel6->setGeometry(10, 4, 900, 112);
  // Panel6 covers most of this tab (900 by 112 at 10, 4) and starts hidden.
  Panel6->setVisible(false);
  CreateComparisonPanel(Panel6);
}

void TMainForm::CreateComparisonPanel(QWidget *panel) {
  ComparFrame1Num = MakeEdit(panel, "ComparFrame1Num", "Frame 1", "1", 8, 20, 50);
  ComparFrame2Num = MakeEdit(panel, "ComparFrame2Num", "Frame 2", "2", 66, 20, 50);
  ComparFrame2dx = MakeEdit(panel, "ComparFrame2dx", "dx2", "0", 8, 62, 50);
  ComparFrame2dy = MakeEdit(panel, "ComparFrame2dy", "dy2", "0", 66, 62, 50);
  // The arrow buttons get no text. The loop below names each one for assistive technology by its
  // object name.
  SpeedButton4 = MakeSpeedButton(panel, "SpeedButton4", QString());
  SpeedButton5 = MakeSpeedButton(panel, "SpeedButton5", QString());
  SpeedButton6 = MakeSpeedButton(panel, "SpeedButton6", QString());
  SpeedButton7 = MakeSpeedButton(panel, "SpeedButton7", QString());
  const struct {
    QToolButton *button;
    Qt::ArrowType arrow;
    int x, y;
  } cross[] = {{SpeedButton4, Qt::LeftArrow, 130, 36},
               {SpeedButton5, Qt::RightArrow, 174, 36},
               {SpeedButton6, Qt::UpArrow, 152, 14},
               {SpeedButton7, Qt::DownArrow, 152, 58}};
  // The arrows form a cross around (152, 36). Left and right are at x 130 and 174, up and down at
  // y 14 and 58. The offset of 22 equals the button size, so neighbours touch edge to edge.
  for (const auto &c : cross) {
    c.button->setArrowType(c.arrow);
    c.button->setGeometry(c.x, c.y, 22, 22);
    c.button->setAccessibleName(c.button->objectName());
  }
  Button5 = MakeButton(panel, "Button5", "Compare", 210, 8, 80);
  ComparQFactorEdit = MakeEdit(panel, "ComparQFactorEdit", "Q factor", "0", 210, 62, 80);
  ComparShowModeList = new TListBox(panel);
  ComparShowModeList->setObjectName("ComparShowModeList");
  ComparShowModeList->setAccessibleName("ComparShowModeList");
  ComparShowModeList->addItems({"Show frame 1", "Show frame 2", "Show diff", "Show diff sqr"});
  ComparShowModeList->setGeometry(300, 8, 120, 68);
  Button15 = MakeButton(panel, "Button15", "Rotate", 430, 8, 80);
  Button17 = MakeButton(panel, "Button17", "Unblur", 430, 38, 80);
  Button21 = MakeButton(panel, "Button21", "Unblur sum res data", 520, 38, 130);
  ContStepEdit = MakeEdit(panel, "ContStepEdit", "Diff step", "6", 520, 14, 60);
  Button22 = MakeButton(panel, "Button22", "Load init guess bitmap", 430, 72, 150);
  Image1 = new TPictureView(panel);
  Image1->setObjectName("Image1");
  Image1->setAccessibleName("Image1");
  // The view is only placed here; no size is set for it.
  Image1->move(680, 4);
}

void TMainForm::CreateImageTab() {
  TabSheet2 = MakePanel(nullptr, "TabSheet2");
  DownPageControl->addTab(TabSheet2, "Image");
  Button6 = MakeButton(TabSheet2, "Button6", "Copy image to clipboard", 10, 10, 180, 28);
  // Both buttons are 180 by 28, stacked 36 pixels apart.
  Button29 = MakeButton(TabSheet2, "Button29", "Save image", 10, 46, 180, 28);
}

void TMainForm::ConnectHandlers() {
  using Kind = TCommandKind;
  // Each connection's lambda keeps its own copies of the button, handler and kind, so they outlive
  // bind. The inner [&] lambda is used only during the RunCommand call.
  auto bind = [this](QAbstractButton *button, void (TMainForm::*handler)(), Kind kind) {
    connect(button, &QAbstractButton::clicked, this, [this, button, handler, kind] {
      RunCommand(button, kind, [&] { (this->*handler)(); });
    });
  };
  // Menu actions always count as driver-touching commands. RunCommand takes a widget, so a refusal
  // notice is anchored at OpenFileButton.
  auto bindaction = [this](QAction *action, void (TMainForm::*handler)()) {
    connect(action, &QAction::triggered, this, [this, handler] {
      RunCommand(OpenFileButton, Kind::TouchesDriver, [&] { (this->*handler)(); });
    });
  };
  // A check box answers every change of its tick, whether by mouse, keyboard or
  // assistive technology (whose toggle sends no click). Ticks set by the program are
  // set under a signal blocker.
  auto bindcheck = [this](QCheckBox *box, void (TMainForm::*handler)(), Kind kind) {
    connect(box, &QCheckBox::toggled, this,
            [this, box, handler, kind] { RunCommand(box, kind, [&] { (this->*handler)(); }); });
  };
  auto bindbar = [this](QScrollBar *bar, void (TMainForm::*handler)()) {
    // Positions set by the program are made under a signal blocker, so only the user's
    // scrolling reaches the handler.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar, handler] { RunCommand(bar, Kind::Free, [&] { (this->*handler)(); }); });
  };

  // Settings, processing and stop.
  bind(Button25, &TMainForm::Button25Click, Kind::TouchesDriver);
  bind(Button8, &TMainForm::Button8Click, Kind::TouchesDriver);
  bind(Button1, &TMainForm::Button1Click, Kind::Free);
  bind(Button26, &TMainForm::Button26Click, Kind::Free);
  bind(Button27, &TMainForm::Button27Click, Kind::Free);
  bindcheck(SpecifyFrameCheck, &TMainForm::SpecifyFrameCheckClick, Kind::SettingTick);
  bindcheck(ShowFrameCheck, &TMainForm::ShowFrameCheckClick, Kind::SettingTick);
  bindcheck(SpecifyFramesIntervalCheck, &TMainForm::SpecifyFramesIntervalCheckClick, Kind::Free);
  bindcheck(UseOptimizationCheck, &TMainForm::UseOptimizationCheckClick, Kind::Free);
  // Click comes for a new selection or a click on the row already selected, as TListBox emits it.
  connect(ComputeModeList, &TListBox::Click, this,
          [this] { RunCommand(ComputeModeList, Kind::Free, [this] { ComputeModeListClick(); }); });
  // Page changes run as Free commands, so tabs can be switched during a run.
  connect(ImagePageControl, &QTabWidget::currentChanged, this, [this] {
    RunCommand(ImagePageControl, Kind::Free, [this] { ImagePageControlChange(); });
  });

  // Opening inputs, browsing and playback.
  bind(OpenFileButton, &TMainForm::OpenFileButtonClick, Kind::TouchesDriver);
  bindaction(Multiplebmpfiles1, &TMainForm::Multiplebmpfiles1Click);
  bindaction(Animatedjpgfilemjpg1, &TMainForm::Animatedjpgfilemjpg1Click);
  bindaction(Videofile1, &TMainForm::Videofile1Click);
  bind(Button7, &TMainForm::Button7Click, Kind::TouchesDriver);
  bind(Button3, &TMainForm::Button3Click, Kind::TouchesDriver);
  bind(Button18, &TMainForm::Button18Click, Kind::TouchesDriver);
  bind(Button23, &TMainForm::Button23Click, Kind::TouchesDriver);
  bind(Button14, &TMainForm::Button14Click, Kind::TouchesDriver);
  bind(Button11, &TMainForm::Button11Click, Kind::TouchesDriver);
  bind(Button10, &TMainForm::Button10Click, Kind::TouchesDriver);
  bind(Button4, &TMainForm::Button4Click, Kind::TouchesDriver);

  // Window picking: the mouse handlers are attached and detached by the pick itself.
  bind(Button16, &TMainForm::Button16Click, Kind::Free);
  connect(SourceImage, &TPictureView::MouseDown, this,
          [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
            // A press is acted on only while the pick is Armed, and a move only while it is
            // Dragging. In any other state these signals do nothing.
            if (FPickState == TPickState::Armed)
              RunCommand(SourceImage, Kind::Free, [&] { StartSelectingFrame(b, m, x, y); });
          });
  connect(SourceImage, &TPictureView::MouseMove, this,
          [this](Qt::KeyboardModifiers m, int x, int y) {
            if (FPickState == TPickState::Dragging)
              RunCommand(SourceImage, Kind::Free, [&] { SelectFrame(m, x, y); });
          });
  connect(SourceImage, &TPictureView::MouseUp, this,
          [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
            if (FPickState != TPickState::Dragging) return;
            // The release ends the pick, whether its window is then taken or refused.
            FPickState = TPickState::Idle;
            // Finishing is driver-touching, so it is refused if a run is in progress. The state is
            // already Idle either way.
            RunCommand(SourceImage, Kind::TouchesDriver, [&] { FinishSelectingFrame(b, m, x, y); });
          });

  // Brightness controls and picture export.
  bindbar(PreProcWindBegScroll, &TMainForm::PreProcWindBegScrollScroll);
  bindbar(PreProcWindBegFineScroll, &TMainForm::PreProcWindBegFineScrollScroll);
  bindbar(PreProcWindZoomScroll, &TMainForm::PreProcWindZoomScrollScroll);
  bindbar(ResWindBegScroll, &TMainForm::ResWindBegScrollScroll);
  bindbar(ResWindBegFineScroll, &TMainForm::ResWindBegFineScrollScroll);
  bindbar(ResWindZoomScroll, &TMainForm::ResWindZoomScrollScroll);
  bind(ResetPreProcScrollsButon, &TMainForm::ResetPreProcScrollsButonClick, Kind::Free);
  bind(ResetResScrollsButton, &TMainForm::SpeedButton3Click, Kind::Free);
  bind(SpeedButton1, &TMainForm::SpeedButton1Click, Kind::Free);
  // One handler serves both tabs' copy buttons, and another serves both paste buttons.
  bind(SpeedButton2, &TMainForm::SpeedButton1Click, Kind::Free);
  bind(PasteButton, &TMainForm::PasteButtonClick, Kind::Free);
  bind(SpeedButton8, &TMainForm::PasteButtonClick, Kind::Free);
  bind(Button6, &TMainForm::Button6Click, Kind::Free);
  bind(Button29, &TMainForm::Button29Click, Kind::Free);
  bind(Button2, &TMainForm::Button2Click, Kind::Free);
  bind(Button9, &TMainForm::Button9Click, Kind::Free);
  bind(Button12, &TMainForm::Button12Click, Kind::Free);

  // Comparison, deblurring and sum data.
  bind(Button5, &TMainForm::Button5Click, Kind::TouchesDriver);
  connect(ComparShowModeList, &TListBox::Click, this, [this] {
    RunCommand(ComparShowModeList, Kind::TouchesDriver, [this] { ComparShowModeListClick(); });
  });
  bind(SpeedButton4, &TMainForm::SpeedButton4Click, Kind::TouchesDriver);
  bind(SpeedButton5, &TMainForm::SpeedButton5Click, Kind::TouchesDriver);
  bind(SpeedButton6, &TMainForm::SpeedButton6Click, Kind::TouchesDriver);
  bind(SpeedButton7, &TMainForm::SpeedButton7Click, Kind::TouchesDriver);
  bind(Button15, &TMainForm::Button15Click, Kind::Free);
  bind(Button17, &TMainForm::Button17Click, Kind::TouchesDriver);
  bind(Button21, &TMainForm::Button21Click, Kind::TouchesDriver);
  bind(Button22, &TMainForm::Button22Click, Kind::TouchesDriver);
  bind(Button19, &TMainForm::Button19Click, Kind::Free);
  bind(Button20, &TMainForm::Button20Click, Kind::TouchesDriver);
  bind(Button24, &TMainForm::Button24Click, Kind::TouchesDriver);
}

// --- Commands and runs ---------------------------------------------------------------

TMainForm::TRunScope::TRunScope(TMainForm &form) : FForm(form) {
  // Only the outermost scope changes the repaint interval; a nested scope just adds to the depth.
  // Every scope clears FStopped on entry.
  if (FForm.FRunDepth++ == 0) FForm.SetViewsRepaintInterval(KRunRepaintIntervalMs);
  FForm.FStopped = false;
  // What was queued before the run (a Stop pressed at once) is handled at its first check.
  FForm.FMessagesDue = true;
}

TMainForm::TRunScope::~TRunScope() {
  // Edit texts are flushed on every exit, nested ones too, before the depth drops. The last exit
  // restores the default repaint interval.
  FForm.FlushEditTexts();
  if (--FForm.FRunDepth == 0)
    FForm.SetViewsRepaintInterval(TPictureView::KDefaultRepaintIntervalMs);
  FForm.FStopped = true;
  // closeEvent ignored a close asked for during the run. It is retried on a later turn of the
  // event loop, when closeEvent finds no run and accepts.
  if (FForm.FRunDepth == 0 && FForm.FCloseRequested) {
    // Close once the run's handler has returned to the event loop.
    QTimer::singleShot(0, &FForm, [form = &FForm] { form->close(); });
  }
}

void TMainForm::SetViewsRepaintInterval(int milliseconds) {
  // All four views switch together, including the comparison panel's Image1.
  for (TPictureView *view : {SourceImage, PreProcImage, ResultImage, Image1})
    view->SetRepaintInterval(milliseconds);
}

// Pressing Process (TouchesDriver) during a run is refused, while Stop (Free) runs.
bool TMainForm::Allowed(TCommandKind kind) const {
  return kind == TCommandKind::Free || !RunInProgress();
}

void TMainForm::Refuse(QWidget *anchor, TCommandKind kind) {
  // A refused tick goes back: the setting it shows was not taken.
  if (auto *box = qobject_cast<QCheckBox *>(anchor); box && kind == TCommandKind::SettingTick) {
    const QSignalBlocker blocker(box);
    // Unticked under a blocker, so undoing the tick does not emit toggled and run the handler
    // again.
    box->setChecked(!box->isChecked());
  }
  QApplication::beep();
  // The notice shows near the refused control, or near the window when no anchor was given.
  Dialogs().ShowNotice(anchor ? anchor : this, "A run is in progress. Press Stop to end it first.");
}

// A command that returns normally ends here and leaves FStopped as the command left it. Only a
// refused or failed command does more.
void TMainForm::RunCommand(QWidget *anchor, TCommandKind kind,
                           const std::function<void()> &command) {
  if (!Allowed(kind)) {
    Refuse(anchor, kind);
    return;
  }
  QString error;
  try {
    command();
    return;
  } catch (const std::bad_alloc &e) {
    // A shortage can come from anywhere in a long command: name the command too.
    error = QString::fromStdString(ErrorText(e));
    const auto *button = qobject_cast<const QAbstractButton *>(anchor);
    // The button's caption without its & mnemonic names the command. A check box is a button too,
    // but a list, bar, view or tab anchor gives no name.
    const QString command = button ? button->text().remove('&') : QString();
    if (!command.isEmpty() && !error.isEmpty()) {
      error[0] = error[0].toLower();
      // For a button captioned "Process" and a text such as "Out of memory", this gives
      // "\"Process\" failed: out of memory".
      error = QString("\"%1\" failed: %2").arg(command, error);
    }
  } catch (const std::exception &e) {
    error = QString::fromUtf8(e.what());
  } catch (...) {
    error = "An unexpected error occurred.";
  }
  // An error ends the command; when no run is left on the stack the window is idle.
  if (!RunInProgress()) FStopped = true;
  // The error box belongs to the window, whichever control ran the command.
  Dialogs().ShowError(this, error);
}

void TMainForm::closeEvent(QCloseEvent *event) {
  if (RunInProgress()) {
    // Stop the run and close when it has returned; the run still uses the window.
    FStopped = true;
    // When the last run ends, TRunScope's destructor reads this and closes the window.
    FCloseRequested = true;
    event->ignore();
    return;
  }
  event->accept();
}

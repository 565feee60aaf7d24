#include "launcher/window/UnitMain.h"

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include <cstdlib>
#include <vector>

#include "launcher/CommandLineWords.h"
#include "platform/Exceptions.h"
#include "platform/FileSys.h"
#include "platform/Process.h"
#include "platform/Shortcut.h"
#include "settings/Settings.h"
#include "text/IntConv.h"
#include "text/Substring.h"
#include "text/Translate.h"
#include "update/RunLog.h"

namespace quarnel {

namespace {

constexpr int kClientWidth = 800;
constexpr int kClientHeight = 599;
constexpr int kFontHeight = 11;

// Toolkit colour numbers hold red in the lowest byte.
wxColour ColourNumber(uint32_t value) {
    return wxColour(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

wxString Text(const std::string& utf8) {
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

// Where the face is missing, the system's font matching puts its sans face
// in its place, which carries Cyrillic.
wxFont WindowFont() {
    return wxFont(wxFontInfo(wxSize(0, kFontHeight)).FaceName("MS Sans Serif"));
}

// One line in the player's language: what kept the game from starting and
// what to do about it.
std::string PlayFailureText(const EStartError& error) {
    switch (error.Cause()) {
        case TStartCause::Missing:
            return Tr("The game's program %1 is missing: check RunCustom in _settings.ini or repair the game's files",
                      {error.Program()});
        case TStartCause::Unrunnable:
            return Tr("%1 is a Windows program and this system cannot run it: install wine to play",
                      {error.Program()});
        case TStartCause::NotPermitted:
            return Tr("The game's program %1 may not be run: make it executable", {error.Program()});
        case TStartCause::Other:
            break;
    }
    return Tr("Cannot start %1: %2", {error.Program(), SysErrorMessage(error.Error())});
}

}  // namespace

wxRegion WindowShape(const wxBitmap& picture) {
    const wxImage corner = picture.GetSubBitmap(wxRect(0, 0, 1, 1)).ConvertToImage();
    return wxRegion(picture, wxColour(corner.GetRed(0, 0), corner.GetGreen(0, 0), corner.GetBlue(0, 0)));
}

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

TFMain::TFMain(TFMainSetup setup)
    : wxFrame(nullptr, wxID_ANY, kApplicationTitle, wxDefaultPosition, wxDefaultSize,
              wxFRAME_SHAPED | wxBORDER_NONE),
      Timer1(this),
      setup_(std::move(setup)),
      queue_(std::make_shared<TWindowQueue>(*this)) {
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    SetClientSize(kClientWidth, kClientHeight);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetFont(WindowFont());

    Image1 = LoadPicture("background.png");
    const wxColour statusColour = ColourNumber(9404254);
    const wxColour captionColour = ColourNumber(11771269);
    Label3 = AddLabel({128, 512}, {429, 13}, "... Загрузка ...", statusColour,
                      wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    Label1 = AddLabel({33, 526}, {82, 13}, "Загрузка файла", captionColour, 0);
    Gauge1 = new TGauge(this, {127, 531}, {430, 5}, Gauge(FileGauge), ColourNumber(9853758));
    Label2 = AddLabel({33, 540}, {85, 13}, "Общий прогресс", captionColour, 0);
    Gauge2 = new TGauge(this, {127, 546}, {430, 5}, Gauge(TotalGauge), ColourNumber(4800910));
    ProgressFigures = AddLabel({127, 553}, {430, 13}, "", captionColour, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    ImgBtn1 = AddButton({689, 484}, {96, 99}, "play", &TFMain::ImgBtn1Click);
    ImgBtn2 = AddButton({576, 506}, {102, 25}, "check", &TFMain::ImgBtn2Click);
    ImgBtn3 = AddButton({576, 534}, {100, 25}, "cancel", &TFMain::ImgBtn3Click);
    ImgBtn4 = AddButton({767, 14}, {20, 20}, "close", &TFMain::ImgBtn4Click);

    Panel1 = new wxPanel(this, wxID_ANY, {32, 168}, {737, 313}, wxBORDER_NONE);
    Panel1->Hide();

    Bind(wxEVT_PAINT, &TFMain::OnPaint, this);
    for (const wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_MIDDLE_DOWN, wxEVT_RIGHT_DOWN, wxEVT_MOTION, wxEVT_LEFT_UP,
                                   wxEVT_MIDDLE_UP, wxEVT_RIGHT_UP})
        Bind(wxEventTypeTag<wxMouseEvent>(type), &TFMain::OnFormMouse, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { FormMouseUp(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        FormClose();
        Destroy();
    });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Timer1Timer(); }, Timer1.GetId());
    Timer1.Start(1000);

    FormCreate();
    Centre();
}

TFMain::~TFMain() {
    queue_->Close();
}

wxBitmap TFMain::LoadPicture(const std::string& name) const {
    const std::string path = setup_.assetsDir + name;
    wxLogNull quiet;
    wxBitmap picture(Text(path), wxBITMAP_TYPE_PNG);
    if (!picture.IsOk()) throw EFOpenError(Tr("Cannot open the picture %1", {path}));
    return picture;
}

// Lit when the window opens and while hovered, plain otherwise.
TImgBtn* TFMain::AddButton(const wxPoint& position, const wxSize& size, const std::string& picture,
                           void (TFMain::*click)()) {
    auto* button = new TImgBtn(this, position, size);
    const wxBitmap plain = LoadPicture(picture + ".png");
    const wxBitmap lit = LoadPicture(picture + "_lit.png");
    button->SetPic(plain);
    button->SetPicDown(plain);
    button->SetPicUp(lit);
    button->SetPicture(lit);
    button->OnClick = [this, click] { (this->*click)(); };
    return button;
}

#ifdef __WXMSW__
namespace {

// A label that takes its parent's background brush for its own.
class TTransparentLabel : public wxStaticText {
public:
    using wxStaticText::wxStaticText;
    bool HasTransparentBackground() override { return true; }
};

}  // namespace

WXHBRUSH TFMain::MSWGetCustomBgBrush() {
    if (!backgroundBrush_.IsOk() && Image1.IsOk()) backgroundBrush_ = wxBrush(Image1);
    return backgroundBrush_.IsOk() ? static_cast<WXHBRUSH>(backgroundBrush_.GetResourceHandle())
                                   : wxFrame::MSWGetCustomBgBrush();
}
#else
using TTransparentLabel = wxStaticText;
#endif

wxStaticText* TFMain::AddLabel(const wxPoint& position, const wxSize& size, const char* caption,
                               const wxColour& colour, long style) {
    auto* label = new TTransparentLabel(this, wxID_ANY, Text(caption), position, size, style);
    label->SetForegroundColour(colour);
    return label;
}

void TFMain::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        setup_.messageBox(ErrorBoxText(error.what()), wxICON_STOP);
    }
}

void TFMain::FormCreate() {
    // The picture first: whatever the set-up meets, the window keeps its art.
    shape_ = WindowShape(Image1);
    SetShape(shape_);
    Refresh(false);
    Guard([this] {
        if (LoadSettings()) {
            // In a folder it may not write, the set-up waits for a start that
            // can record it; the run tells the player why.
            if ((*SettingsList)[InstalledSlot] == "0" && FileWritable(GetCurrentDir())) {
                WriteInstalledMarker();
                CreateDesktopShortcut((*SettingsList)[LinkNameSlot], (*SettingsList)[AppDirSlot], "Quarnel",
                                      setup_.assetsDir + "quarnel.png");
            }
        } else {
            // Neither the news page nor a worker may start, even while the
            // message is open.
            Timer1.Stop();
            setup_.messageBox("ОШИБКА: _settings.ini Не найден!", wxICON_NONE);
            CallAfter([this] { Close(true); });
        }
    });
}

// Starting the browser takes longer than everything else the window does;
// the news panel is hidden until a page has come, so the browser starts
// once the window has been painted.
void TFMain::CreateBrowser() {
    if (WebBrowser1 != nullptr) return;
    // The browser's composited drawing puts the page at the wrong height
    // in a panel that was hidden; a news page needs none of it.
    if (!wxGetEnv("WEBKIT_DISABLE_COMPOSITING_MODE", nullptr)) wxSetEnv("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    // Larger than its panel, which crops 8 pixels left and right, 3 at the
    // top and 125 at the bottom.
    WebBrowser1 = wxWebView::New(Panel1, wxID_ANY, wxWebViewDefaultURLStr, {-8, -3}, {753, 441});
    WebBrowser1->Bind(wxEVT_WEBVIEW_NAVIGATED, [this](wxWebViewEvent&) { WebBrowser1NavigateComplete2(); });
}

void TFMain::OnPaint(wxPaintEvent&) {
    if (WebBrowser1 == nullptr) CallAfter([this] { CreateBrowser(); });
    wxPaintDC dc(this);
    if (!shape_.IsEmpty()) {
        dc.DrawBitmap(Image1, 0, 0);
        return;
    }
    // A picture that is all surround cuts no shape.
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.Clear();
}

void TFMain::OnFormMouse(wxMouseEvent& event) {
    const wxPoint point = event.GetPosition();
    if (event.ButtonDown()) {
        // Labels have no window of their own, so their presses come here.
        for (const wxWindow* child : GetChildren())
            if (child->IsShown() && child->GetRect().Contains(point)) return;
        if (!HasCapture()) CaptureMouse();
        FormMouseDown(point.x, point.y);
    } else if (event.ButtonUp()) {
        if (HasCapture()) ReleaseMouse();
        FormMouseUp();
    } else {
        FormMouseMove(point.x, point.y);
    }
}

void TFMain::FormMouseDown(int x, int y) {
    DragActive = true;
    DragOriginX = x;
    DragOriginY = y;
}

// The grabbed point returns under the pointer.
void TFMain::FormMouseMove(int x, int y) {
    if (!DragActive) return;
    Move(GetPosition() + wxPoint(x - DragOriginX, y - DragOriginY));
}

void TFMain::FormMouseUp() {
    DragActive = false;
}

void TFMain::Timer1Timer() {
    Guard([this] {
        Timer1.Stop();
        newsRequested_ = true;
        CreateBrowser();
        WebBrowser1->LoadURL(Text((*SettingsList)[NewsUrlSlot]));
        if (workerRunning_) return;
        Label3->SetLabelText(wxString());
        StartWorker(false);
    });
}

void TFMain::ImgBtn2Click() {
    Guard([this] {
        if (workerRunning_) return;
        Label3->SetLabelText(wxString());
        StartWorker(true);
    });
}

void TFMain::StartWorker(bool forceFullCheck) {
    auto worker = setup_.makeWorker(queue_, *this);
    run_ = {};
    ProgressFigures->SetLabelText(wxString());
    Gauge2->ShowPercent(std::nullopt);
    worker->UpdatesUrl = (*SettingsList)[UpdatesUrlSlot];
    worker->UpdateKey = UpdateKeySetting();
    worker->ForceFullCheck = forceFullCheck;
    try {
        worker->BackupEnabled = IntegerSetting(CreateBackupSlot);
        const int32_t atStart = IntegerSetting(AtRevisionSlot);
        worker->LocalRevision = storedRevision_.value_or(atStart);
        ApplyDownloadSettings(*worker);
    } catch (const ESettingValue& e) {
        TellSettingFailure(e.Cause());
        throw;
    }
    // Runs on this thread, and only while the window is open.
    worker->OnTerminate = [this](TThread&) { workerRunning_ = false; };
    workerRunning_ = true;
    workerStop_ = worker->StopSource();
    TThread::Resume(std::move(worker));
}

// No run starts to tell why: the cause goes where a failed run's shows, and
// into update.log; the error box shows the conversion's own words.
void TFMain::TellSettingFailure(const std::string& cause) {
    run_ = {};
    TRunProgressReport report;
    report.phase = TRunPhase::Done;
    report.cause = cause;
    report.at = TRunProgressReport::Clock::now();
    Progress(report);
    LogBeforeRun((*SettingsList)[AppDirSlot], cause);
}

// RunCustom is a Windows command line: the program, relative to the client
// folder with its subfolders named with "\", and the words it is given. A
// program that cannot be started leaves the launcher open, telling the player
// what to do.
void TFMain::ImgBtn1Click() {
    Guard([this] {
        std::vector<std::string> words = SplitCommandLine((*SettingsList)[RunCustomSlot]);
        // The client folder itself would be "started", and refused as not executable.
        if (words.empty()) throw EInvalidOperation(Tr("RunCustom in _settings.ini names no program to start"));
        const std::string program = ReplaceAll(words.front(), "\\", "/");
        words.erase(words.begin());
        try {
            RunProgram((*SettingsList)[AppDirSlot] + program, words);
        } catch (const EStartError& error) {
            throw EInOutError(PlayFailureText(error));
        }
        Close(true);
    });
}

void TFMain::ImgBtn3Click() {
    Guard([this] { Close(true); });
}

void TFMain::ImgBtn4Click() {
    Guard([this] { Close(true); });
}

void TFMain::FormClose() {
    Guard([this] {
        if (closed_) return;
        closed_ = true;
        // A run under way is cancelled, and never reaches the window again.
        if (workerRunning_) workerStop_.request_stop();
        queue_->Close();
        Timer1.Stop();
        ReleaseSettings();
    });
}

// The blank page the browser opens with is no news.
void TFMain::WebBrowser1NavigateComplete2() {
    Guard([this] {
        if (newsRequested_) Panel1->Show();
    });
}

void TFMain::SetStatusCaption(const std::string& text) {
    Label3->SetLabelText(Text(text));
}

void TFMain::SetButtonsVisible(bool visible) {
    ImgBtn1->Show(visible);
    ImgBtn2->Show(visible);
}

void TFMain::UpdateRevision(const std::string& value) {
    quarnel::UpdateRevision(value);
    // The worker hands its own revision as decimal text.
    storedRevision_ = StrToInt(value);
}

void TFMain::Progress(const TRunProgressReport& report) {
    run_.Add(report);
    // While files come, the overall bar follows their bytes rather than
    // their count: one large file is most of the wait.
    const bool bytes = run_.Phase() == TRunPhase::Downloading && run_.Last().bytesQueued > 0;
    Gauge2->ShowPercent(bytes ? std::optional<int32_t>(run_.Percent()) : std::nullopt);
    const wxString figures = Text(ProgressCaption(run_));
    if (figures == ProgressFigures->GetLabelText()) return;
    ProgressFigures->SetLabelText(figures);
    // A cause longer than the line still reads in full under the pointer,
    // with where the whole story is.
    const bool told = run_.Phase() == TRunPhase::Done && !run_.Last().cause.empty();
    ProgressFigures->SetToolTip(told ? figures + "\n" + Text(Tr("Details: update.log in the game's folder"))
                                       : figures);
}

void TFMain::GaugeChanged(TGaugeIndex index) {
    (index == FileGauge ? Gauge1 : Gauge2)->Refresh(false);
}

}  // namespace quarnel

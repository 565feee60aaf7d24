#include "launcher/window/ProgressCaption.h"

#include <wx/intl.h>

#include <algorithm>
#include <cstdio>

namespace quarnel {

namespace {

// Every text of the line in both languages, side by side.
struct TCaptionTexts {
    const char* megabytes;
    const char* of;
    const char* perSecond;
    const char* left;
    const char* fileList;
    const char* checked;
};

const TCaptionTexts& Texts(TCaptionLanguage language) {
    static const TCaptionTexts russian{"МБ", "из", "МБ/с", "осталось %s", "Список файлов: %s",
                                       "Проверено файлов: %d из %d"};
    static const TCaptionTexts english{"MB", "of", "MB/s", "%s left", "File list: %s", "Checked %d of %d files"};
    return language == TCaptionLanguage::Russian ? russian : english;
}

std::string Format(const char* pattern, const std::string& value) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, value.c_str());
    return text;
}

std::string Megabytes(int64_t bytes, const char* unit) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / 1e6, unit);
    return text;
}

constexpr const char* kSeparator = " · ";

}  // namespace

TCaptionLanguage SystemCaptionLanguage() {
    const int language = wxLocale::GetSystemLanguage();
    if (language == wxLANGUAGE_UNKNOWN || language == wxLANGUAGE_DEFAULT) return TCaptionLanguage::English;
    return wxLocale::GetLanguageCanonicalName(language).StartsWith("ru") ? TCaptionLanguage::Russian
                                                                         : TCaptionLanguage::English;
}

std::string ProgressCaption(const TRunProgress& run, TCaptionLanguage language) {
    if (!run.Started()) return {};
    const TCaptionTexts& texts = Texts(language);
    const TRunProgressReport& last = run.Last();
    std::string caption;
    switch (run.Phase()) {
        case TRunPhase::Manifest:
            caption = Format(texts.fileList, Megabytes(last.bytesDone, texts.megabytes));
            break;
        case TRunPhase::Checking: {
            char text[128];
            std::snprintf(text, sizeof text, texts.checked, last.filesDone, last.filesQueued);
            caption = text;
            break;
        }
        case TRunPhase::Downloading:
        case TRunPhase::Done:
            if (last.bytesQueued == 0) return {};
            caption = Megabytes(std::min(last.bytesDone, last.bytesQueued), texts.megabytes) + " " + texts.of + " " +
                      Megabytes(last.bytesQueued, texts.megabytes);
            break;
    }
    // A check moves no bytes: a speed there would say nothing.
    if (run.Phase() == TRunPhase::Checking) return caption;
    if (const auto speed = run.Speed()) {
        char text[48];
        std::snprintf(text, sizeof text, "%.1f %s", *speed / 1e6, texts.perSecond);
        caption.append(kSeparator).append(text);
    }
    if (const auto left = run.TimeLeft()) caption.append(kSeparator).append(Format(texts.left, ClockText(*left)));
    return caption;
}

}  // namespace quarnel

/*
 * A bar painted by hand: the left part, in the fore colour, is as wide as the percent done, and
 * the rest is black. The percent comes from ShowPercent when one was given, otherwise from the
 * model.
 */
#include "launcher/window/Gauge.h"

#include <wx/dcclient.h>

namespace quarnel {

TGauge::TGauge(wxWindow* parent, const wxPoint& position, const wxSize& size, const TGaugeModel& model,
               const wxColour& foreColor)
    : wxWindow(parent, wxID_ANY, position, size, wxBORDER_NONE), model_(model), foreColor_(foreColor) {
    // The paint handler covers every pixel, so wx does not erase the background first, which
    // avoids flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &TGauge::OnPaint, this);
}

int TGauge::FillWidth() const {
    // Worked example: a 200-pixel client area at 37% gives a fill of 74 pixels.
    return GetClientSize().GetWidth() * percent_.value_or(model_.PercentDone()) / 100;
}

void TGauge::ShowPercent(std::optional<int32_t> percent) {
    const int before = FillWidth();
    percent_ = percent;
    // Repaints only when the filled width in pixels actually changes.
    if (FillWidth() != before) Refresh(false);
}

void TGauge::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    const int fill = FillWidth();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(foreColor_));
    dc.DrawRectangle(0, 0, fill, size.GetHeight());
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.DrawRectangle(fill, 0, size.GetWidth() - fill, size.GetHeight());
}

}  // namespace quarnel

// The rate plot: reads per second of each antenna over the last minute, one
// line per antenna, drawn with GDI into a memory bitmap (no flicker). The
// figures come from the core's RateMeter, so the plot and the rate line
// always agree.
#include <algorithm>
#include <string>

#include "demo/core/RateMeter.h"
#include "demo/win32/Dialogs.h"
#include "demo/win32/WinText.h"

namespace zarn::demo::win32 {
namespace {

using Series = std::map<int, std::vector<uint32_t>>;

constexpr COLORREF kColors[] = {RGB(31, 119, 180),  RGB(255, 127, 14),  RGB(44, 160, 44),
                                RGB(214, 39, 40),   RGB(148, 103, 189), RGB(140, 86, 75),
                                RGB(227, 119, 194), RGB(127, 127, 127)};

void Paint(HWND window, HDC target, const Series& series) {
    RECT client;
    GetClientRect(window, &client);
    const int width = client.right;
    const int height = client.bottom;
    if (width <= 0 || height <= 0) return;
    HDC dc = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, width, height);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);

    uint32_t top = 1;
    for (const auto& [antenna, values] : series)
        for (uint32_t v : values) top = std::max(top, v);
    // A round top for the scale: 1, 2, 5, 10, 20, 50, ...
    uint32_t scale = 1;
    while (scale < top) {
        if (scale * 2 >= top) {
            scale *= 2;
            break;
        }
        if (scale * 5 >= top) {
            scale *= 5;
            break;
        }
        scale *= 10;
    }

    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    const int line = metrics.tmHeight;
    const int left = 8;
    const int right = width - 90;  // room for the legend
    const int plotTop = line + 4;
    const int plotBottom = height - 6;
    SetTextColor(dc, RGB(60, 60, 60));
    const std::wstring title = L"Reads per second, per antenna, last " +
                               std::to_wstring(RateMeter::kPlotSeconds) + L" s (top of scale: " +
                               std::to_wstring(scale) + L")";
    TextOutW(dc, left, 2, title.c_str(), static_cast<int>(title.size()));

    HPEN grid = CreatePen(PS_SOLID, 1, RGB(225, 225, 225));
    HGDIOBJ oldPen = SelectObject(dc, grid);
    for (int i = 0; i <= 4; ++i) {
        const int y = plotBottom - (plotBottom - plotTop) * i / 4;
        MoveToEx(dc, left, y, nullptr);
        LineTo(dc, right, y);
    }
    SelectObject(dc, oldPen);
    DeleteObject(grid);

    if (series.empty()) {
        const wchar_t* idle = L"No reads yet";
        TextOutW(dc, left + 4, plotTop + 2, idle, static_cast<int>(wcslen(idle)));
    }
    int legendY = plotTop;
    size_t colour = 0;
    for (const auto& [antenna, values] : series) {
        HPEN pen = CreatePen(PS_SOLID, 2, kColors[colour++ % (sizeof kColors / sizeof kColors[0])]);
        HGDIOBJ previous = SelectObject(dc, pen);
        const size_t n = values.size();
        for (size_t i = 0; i < n; ++i) {
            const int x = left + static_cast<int>((right - left) * i / (n > 1 ? n - 1 : 1));
            const int y = plotBottom - static_cast<int>(static_cast<int64_t>(plotBottom - plotTop) *
                                                        values[i] / scale);
            if (i == 0)
                MoveToEx(dc, x, y, nullptr);
            else
                LineTo(dc, x, y);
        }
        MoveToEx(dc, right + 8, legendY + line / 2, nullptr);
        LineTo(dc, right + 24, legendY + line / 2);
        SelectObject(dc, previous);
        DeleteObject(pen);
        const std::wstring name = L"Ant" + std::to_wstring(antenna);
        TextOutW(dc, right + 28, legendY, name.c_str(), static_cast<int>(name.size()));
        legendY += line;
    }

    BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

LRESULT CALLBACK PlotProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* series = reinterpret_cast<Series*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE:
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Series));
            break;
        case WM_NCDESTROY:
            delete series;
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        case WM_ERASEBKGND: return 1;  // all painted in WM_PAINT
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            if (series) Paint(window, dc, *series);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_PRINTCLIENT:
            if (series) Paint(window, reinterpret_cast<HDC>(wParam), *series);
            return 0;
        default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void RegisterRatePlot(HINSTANCE instance) {
    WNDCLASSW plotClass{};
    plotClass.lpfnWndProc = PlotProc;
    plotClass.hInstance = instance;
    plotClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    plotClass.lpszClassName = L"ZarnRatePlot";
    RegisterClassW(&plotClass);
}

void SetRatePlotSeries(HWND plot, Series series) {
    auto* shown = reinterpret_cast<Series*>(GetWindowLongPtrW(plot, GWLP_USERDATA));
    if (!shown) return;
    *shown = std::move(series);
    InvalidateRect(plot, nullptr, FALSE);
}

}  // namespace zarn::demo::win32

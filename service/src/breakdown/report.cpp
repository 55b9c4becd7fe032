// The breakdown report: a PDF set line by line with pango in a CJK font (real text that a reader
// can select and search), and a Word-compatible document through the book exporter's writer.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <memory>
#include <stdexcept>

#include "breakdown/breakdown.hpp"
#include "importexport/importexport.hpp"

namespace mz::svc::breakdown {

namespace {

// A4 in points, with the same margin on all four sides, so the text column is 595.276 − 2 × 56 ≈
// 483.3 points wide.
constexpr double kPageWidth = 595.276;  // A4 in points
constexpr double kPageHeight = 841.89;
constexpr double kMargin = 56.0;
// A comma-separated family list handed to pango, which falls back along it to a generic
// sans-serif.
constexpr const char* kFamily = "Noto Sans CJK SC, Noto Serif CJK SC, LXGW WenKai, sans-serif";

struct Rgb {
  double r, g, b;
};
constexpr Rgb kInk{0.13, 0.13, 0.15};
constexpr Rgb kMuted{0.40, 0.40, 0.45};
constexpr Rgb kAccent{0.55, 0.27, 0.12};

// Any other tone, "primary" included, gets the last colour.
Rgb toneColour(const std::string& tone) {
  if (tone == "danger") return {0.72, 0.18, 0.16};
  if (tone == "warning") return {0.66, 0.43, 0.05};
  if (tone == "success") return {0.20, 0.47, 0.25};
  if (tone == "info") return {0.35, 0.38, 0.45};
  return {0.45, 0.30, 0.55};
}

// cairo's write callback: `closure` is the writer's output string, which grows by each chunk, and
// the callback always reports success.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Sets text from top to bottom, with y_ as the top of the next line in points from the page top.
// Call metadata, then block, rule and newPage as needed, then finish exactly once; finish releases
// the drawing context, so nothing can be drawn after it.
class PdfWriter {
 public:
  PdfWriter() {
    surface_ = cairo_pdf_surface_create_for_stream(appendBytes, &out_, kPageWidth, kPageHeight);
    cr_ = cairo_create(surface_);
    context_ = pango_cairo_create_context(cr_);
    // Sizes are in points: one pango unit per PDF point.
    pango_cairo_context_set_resolution(context_, 72.0);
    y_ = kMargin;
  }
  // The null checks matter because finish has already released the drawing context; the pango
  // context goes first and the surface last.
  ~PdfWriter() {
    if (context_) g_object_unref(context_);
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
  }
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  void metadata(const std::string& title) {
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "墨栈码字");
  }

  // Sets `text` as a block, breaking pages between its lines.
  void block(const std::string& text, double size, bool bold, Rgb colour, double before = 0, double after = 4,
             double indent = 0) {
    // Empty text draws nothing and adds neither `before` nor `after`, so an empty summary leaves
    // no gap.
    if (text.empty()) return;
    y_ += before;
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_layout_new(context_), g_object_unref);
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
        pango_font_description_from_string(kFamily), pango_font_description_free);
    pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout.get(), font.get());
    // The column narrows by `indent`: insight text at indent 14 wraps at about 469.3 points.
    pango_layout_set_width(layout.get(), static_cast<int>((kPageWidth - 2 * kMargin - indent) * PANGO_SCALE));
    // Breaking at characters as well as words lets Chinese text wrap, since it has no spaces.
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_spacing(layout.get(), static_cast<int>(size * 0.35 * PANGO_SCALE));
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
    PangoLayoutIter* it = pango_layout_get_iter(layout.get());
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      // Each line advances by its logical height plus the same 0.35 × size spacing given to the
      // layout, so 10-point text adds 3.5 points per line.
      const double height = static_cast<double>(logical.height) / PANGO_SCALE + size * 0.35;
      // The distance from the line's top to its baseline, so the glyphs sit below y_ rather than
      // above it.
      const double baseline = static_cast<double>(pango_layout_iter_get_baseline(it) - logical.y) / PANGO_SCALE;
      // A line that would cross the bottom margin moves to a new page, so a block may span pages,
      // always breaking between lines.
      if (y_ + height > kPageHeight - kMargin) {
        newPage();
        cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
      }
      cairo_move_to(cr_, kMargin + indent + static_cast<double>(logical.x) / PANGO_SCALE, y_ + baseline);
      pango_cairo_show_layout_line(cr_, pango_layout_iter_get_line_readonly(it));
      y_ += height;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    y_ += after;
  }

  void rule() {
    cairo_set_source_rgb(cr_, 0.8, 0.78, 0.74);
    cairo_set_line_width(cr_, 0.6);
    cairo_move_to(cr_, kMargin, y_ + 3);
    cairo_line_to(cr_, kPageWidth - kMargin, y_ + 3);
    cairo_stroke(cr_);
    y_ += 10;
  }

  // Emits the current page as it stands and starts a blank one at the top margin.
  void newPage() {
    cairo_show_page(cr_);
    y_ = kMargin;
  }
  bool pageEmpty() const { return y_ <= kMargin; }

  // Finishing the surface flushes the rest of the PDF into out_ through appendBytes, and only then
  // is the status final; a failure throws with cairo's message.
  std::string finish() {
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_finish(surface_);
    const auto status = cairo_surface_status(surface_);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
    return std::move(out_);
  }

 private:
  std::string out_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  PangoContext* context_ = nullptr;
  double y_ = 0;
};

// Any other status, "wait" included, reads as waiting.
std::string statusWord(const std::string& status) {
  if (status == "done") return "已拆";
  if (status == "processing") return "拆解中";
  if (status == "failed") return "失败";
  return "待拆";
}

// Joins tags as "#a  #b", with two spaces between them.
std::string tagLine(const std::vector<Tag>& tags) {
  std::string out;
  for (const auto& t : tags) out += (out.empty() ? "#" : "  #") + t.text;
  return out;
}

std::string joinTags(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& t : tags) out += (out.empty() ? "" : "、") + t;
  return out;
}

}  // namespace

// The first page holds the book's details. Each chapter then starts a new page with its title,
// status and a rule, then its analysis when there is one, then its original paragraphs.
std::string reportPdf(const Report& r) {
  PdfWriter pdf;
  pdf.metadata(r.title + " · 拆书报告");
  // The 80 points of space before the title push it down the cover page.
  pdf.block(r.title.empty() ? "未命名作品" : r.title, 24, true, kInk, 80, 10);
  pdf.block("拆书报告", 14, false, kAccent, 0, 18);
  pdf.block("作者：" + (r.author.empty() ? std::string("未知作者") : r.author), 11, false, kMuted);
  pdf.block("总字数：" + std::to_string(r.wordCount) + "　章节数：" + std::to_string(r.chapters.size()), 11, false, kMuted);
  pdf.block("情感基调：" + (r.mood.empty() ? std::string("待分析") : r.mood), 11, false, kMuted);
  if (!r.tags.empty()) pdf.block("主题：" + joinTags(r.tags), 11, false, kMuted);
  pdf.block("本报告由墨栈码字生成。", 9, false, kMuted, 24);
  for (std::size_t i = 0; i < r.chapters.size(); ++i) {
    const auto& ch = r.chapters[i];
    pdf.newPage();
    // An untitled chapter is named by its position counted from 1, so the third is 第3章.
    pdf.block(ch.title.empty() ? "第" + std::to_string(i + 1) + "章" : ch.title, 16, true, kInk, 0, 2);
    pdf.block("状态：" + statusWord(ch.status), 9, false, kMuted, 0, 4);
    pdf.rule();
    if (ch.analysis) {
      pdf.block("本章细纲", 12, true, kAccent, 4, 4);
      pdf.block(ch.analysis->summary, 10.5, false, kInk, 0, 8);
      pdf.block("关键节点", 12, true, kAccent, 4, 4);
      for (const auto& in : ch.analysis->outline) {
        pdf.block(std::to_string(in.id) + ". " + in.title + "　" + in.range, 10.5, true, kInk, 2, 2);
        // Insight texts and their tags are indented 14 points under their headings, and each tag
        // takes its own line in its tone's colour.
        pdf.block(in.text, 10, false, kInk, 0, 2, 14);
        for (const auto& t : in.tags) pdf.block("#" + t.text, 9, false, toneColour(t.tone), 0, 0, 14);
      }
      pdf.rule();
    }
    pdf.block("原文", 12, true, kAccent, 4, 4);
    for (const auto& p : ch.paragraphs) pdf.block(p, 10, false, kInk, 0, 3);
  }
  return pdf.finish();
}

// Holds the same content as plain text under bracketed labels, as one volume with one chapter per
// report chapter, written by the book exporter.
std::string reportDoc(const Report& r) {
  namespace ie = mz::importexport;
  ie::ExportBook book;
  book.title = (r.title.empty() ? std::string("未命名作品") : r.title) + " · 拆书报告";
  book.author = r.author;
  // A single intro sentence; the themes part appears only when there are tags.
  book.intro = "总字数：" + std::to_string(r.wordCount) + "；章节数：" + std::to_string(r.chapters.size()) +
               "；情感基调：" + (r.mood.empty() ? std::string("待分析") : r.mood) +
               (r.tags.empty() ? std::string() : "；主题：" + joinTags(r.tags)) + "。";
  ie::ExportVolume volume;
  for (std::size_t i = 0; i < r.chapters.size(); ++i) {
    const auto& ch = r.chapters[i];
    ie::ExportChapter out;
    out.title = ch.title.empty() ? "第" + std::to_string(i + 1) + "章" : ch.title;
    std::string text = "【状态】" + statusWord(ch.status) + "\n";
    if (ch.analysis) {
      text += "【本章细纲】" + ch.analysis->summary + "\n【关键节点】\n";
      for (const auto& in : ch.analysis->outline)
        text += std::to_string(in.id) + ". " + in.title + "（" + in.range + "）" + in.text +
                (in.tags.empty() ? "" : " " + tagLine(in.tags)) + "\n";
    }
    text += "【原文】\n";
    for (const auto& p : ch.paragraphs) text += p + "\n";
    // Drops the newline after the last paragraph.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    out.text = std::move(text);
    volume.chapters.push_back(std::move(out));
  }
  book.volumes.push_back(std::move(volume));
  return ie::exportDoc(book);
}

}  // namespace mz::svc::breakdown

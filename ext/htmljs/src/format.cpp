// The pretty-printer of ::htmljs::format: one scan of the text that copies literals, comments
// and regular expressions unchanged, spaces keywords and operators, and breaks and indents lines
// at braces and semicolons.
#include "htmljs/htmljs.h"
#include "zynsal/buffer.h"
#include "zynsal/mem.h"

namespace {

constexpr const char *kKeywords[] = {
    "abstract", "boolean",      "break",    "byte",       "case",    "catch",     "char",
    "class",    "const",        "continue", "default",    "delete",  "do",        "double",
    "else",     "extends",      "false",    "final",      "finally", "float",     "for",
    "function", "goto",         "if",       "implements", "import",  "in",        "instanceof",
    "int",      "interface",    "long",     "native",     "new",     "null",      "package",
    "private",  "protected",    "public",   "return",     "short",   "static",    "super",
    "switch",   "synchronized", "this",     "throw",      "throws",  "transient", "true",
    "try",      "typeof",       "var",      "void",       "while",   "with"};
// Must be changed together with the list above.
static_assert(sizeof kKeywords / sizeof kKeywords[0] == 55);

// Other bytes, such as '$' or those of non-ASCII characters, end the current word and are copied
// by the default case of step().
bool isWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }
// The characters after which an operator needs no blank before it (and before which none after).
bool isOperatorNeighbour(unsigned char c) {
  switch (c) {
    case '-':
    case '+':
    case '*':
    case '%':
    case '<':
    case '=':
    case '>':
    case '?':
    case ':':
    case '&':
    case '|':
    case '/':
    case '!':
      return true;
    default:
      return false;
  }
}
// '/' is missing here because step() sends it to slash(), which must first tell comments and
// regular expressions from division.
bool isOperator(unsigned char c) {
  switch (c) {
    case '!':
    case '%':
    case '&':
    case '*':
    case '+':
    case '-':
    case '<':
    case '=':
    case '>':
    case '?':
    case '^':
    case '|':
    case '~':
    case ':':
      return true;
    default:
      return false;
  }
}

// Scans the input once; every step() consumes at least one byte, so run() ends. Output lines are
// opened lazily: endLine() just closes the line, and the next write() adds the line break and the
// indentation of the level valid then. Decisions about spacing look at the input's current word
// and neighbouring bytes, decisions about breaks at the output line.
class Formatter {
 public:
  Formatter(const char *text, uint64_t length) : in_(text), n_(length) {}

  ZynBuffer *run() {
    out_ = ZynBuffer_new();
    if (out_ == nullptr) return nullptr;
    while (i_ < n_) step();
    return out_;
  }

 private:
  const char *in_;
  uint64_t n_;
  uint64_t i_ = 0;
  ZynBuffer *out_ = nullptr;
  int64_t level_ = 0;
  uint64_t lines_ = 0;      // lines ended so far
  bool inLine_ = false;     // the current line has text
  // Lies after the indentation, so tests on the line begin with its text.
  uint64_t lineStart_ = 0;  // where the current line's text begins in the output
  // Offsets into the input, so blanks dropped from the output still count as part of the run.
  uint64_t wordStart_ = 0;  // the current word: input [wordStart_, wordEnd_)
  uint64_t wordEnd_ = 0;

  // Gives 0 past the end; has() tells that apart from a zero byte in the text.
  unsigned char at(uint64_t k) const { return k < n_ ? static_cast<unsigned char>(in_[k]) : 0; }
  bool has(uint64_t k) const { return k < n_; }

  void write(const char *text, uint64_t length) {
    if (length == 0) return;
    if (!inLine_) {
      // The break comes before a line and not after it, so the first line has none in front and
      // the result does not end in one just because its last line was closed.
      if (lines_ > 0) ZynBuffer_append(out_, "\n", 1);
      for (int64_t l = 0; l < level_; l++) ZynBuffer_append(out_, "    ", 4);
      lineStart_ = ZynBuffer_length(out_);
      inLine_ = true;
    }
    ZynBuffer_append(out_, text, length);
  }
  void write(const char *text) { write(text, __builtin_strlen(text)); }

  // Appends the current line to the list, or an empty line when there is none.
  void endLine() {
    // With no line open this stands for an empty line: "{x;}" becomes "{", "    x;", an empty line
    // and "}", as the semicolon has already closed its line.
    if (!inLine_ && lines_ > 0) ZynBuffer_append(out_, "\n", 1);
    inLine_ = false;
    lines_++;
  }

  // The current line matches "^ *word".
  bool lineStartsWith(const char *word) const {
    if (!inLine_) return false;
    int32_t len = 0;
    const char *data = ZynBuffer_getData(out_, &len);
    uint64_t end = ZynBuffer_length(out_);
    uint64_t k = lineStart_;
    while (k < end && data[k] == ' ') k++;
    for (const char *w = word; *w; w++, k++)
      if (k >= end || data[k] != *w) return false;
    return true;
  }

  bool lineEndsWithBlank() const {
    if (!inLine_) return false;
    uint64_t end = ZynBuffer_length(out_);
    int32_t len = 0;
    const char *data = ZynBuffer_getData(out_, &len);
    return end > 0 && data[end - 1] == ' ';
  }

  // The last word of the current run of word characters and blanks.
  bool lastWordIsKeyword() const {
    // Trailing blanks are skipped and the word is taken back to the blank before it, so "x typeof
    // " yields "typeof". The whole word must match: "newer" is not "new".
    uint64_t e = wordEnd_;
    while (e > wordStart_ && isBlank(at(e - 1))) e--;
    uint64_t s = e;
    while (s > wordStart_ && !isBlank(at(s - 1))) s--;
    if (s == e) return false;
    for (const char *k : kKeywords) {
      uint64_t len = __builtin_strlen(k);
      if (len == e - s && ZynMem_equal(in_ + s, k, len)) return true;
    }
    return false;
  }
  // True also for an empty range, that is, when nothing but blanks has followed the last
  // punctuation.
  bool wordEmpty() const {
    for (uint64_t k = wordStart_; k < wordEnd_; k++)
      if (!isBlank(at(k))) return false;
    return true;
  }
  // Must come after i_ has moved, so that the next word starts behind the character just handled.
  void clearWord() { wordStart_ = wordEnd_ = i_; }

  bool textAfterStartsWith(uint64_t k, const char *prefix) const {
    for (; *prefix; prefix++, k++)
      if (!has(k) || at(k) != static_cast<unsigned char>(*prefix)) return false;
    return true;
  }

  // Copies from the current position through the closing delimiter (or the end of the text).
  void copyQuoted(unsigned char quote) {
    uint64_t s = i_++;
    while (i_ < n_) {
      unsigned char c = at(i_++);
      // The character after a backslash is skipped, so an escaped quote does not end the literal.
      if (c == '\\') {
        if (i_ < n_) i_++;
      } else if (c == quote) {
        break;
      }
    }
    write(in_ + s, i_ - s);
  }

  void step() {
    unsigned char c = at(i_);
    unsigned char prev = i_ > 0 ? at(i_ - 1) : 0;
    if (isBlank(c)) {
      // Blanks are dropped unless they follow a keyword or stand before "in" or "new"; the blanks
      // around operators are written by operatorAt() itself. "a  in b" keeps just the second
      // blank, the one directly before "in".
      if (lastWordIsKeyword() || textAfterStartsWith(i_ + 1, "in") ||
          textAfterStartsWith(i_ + 1, "new"))
        write(" ");
      // A gap since the last word byte means that a new run starts here; otherwise the run grows.
      if (wordEnd_ != i_) wordStart_ = i_;
      wordEnd_ = ++i_;
      return;
    }
    if (isWordChar(c)) {
      write(in_ + i_, 1);
      if (wordEnd_ != i_) wordStart_ = i_;
      wordEnd_ = ++i_;
      return;
    }
    // Everything below ends the current word.
    switch (c) {
      case '\n':
        // Without an open line the break is ignored, so empty input lines disappear and a line
        // already ended by ';' or a brace is not ended twice.
        if (inLine_) endLine();
        i_++;
        break;
      case '\'':
      case '"':
        copyQuoted(c);
        break;
      case '(':
        // "if(x)" gets its blank here; in "if (x)" the blank was already written when it was
        // scanned.
        if (lastWordIsKeyword() && (!isBlank(prev) || i_ == 0)) write(" ");
        write("(");
        i_++;
        break;
      case ')':
        write(")");
        i_++;
        break;
      case ',':
        write(", ");
        i_++;
        break;
      case '.':
      case '[':
      case ']':
        write(in_ + i_, 1);
        i_++;
        break;
      case '/':
        slash(prev);
        break;
      case '<':
        // Treated like a line comment: copied up to the line break, which the next step finds with
        // no line open.
        if (textAfterStartsWith(i_, "<!--")) {
          uint64_t s = i_;
          while (i_ < n_ && at(i_) != '\n') i_++;
          write(in_ + s, i_ - s);
          endLine();
        } else {
          operatorAt(prev);
        }
        break;
      case ':':
        // In a case label the colon ends the line; elsewhere, as in "a ? b : c", it is spaced as
        // an operator.
        if (lineStartsWith("case")) {
          write(":");
          endLine();
          i_++;
        } else {
          operatorAt(prev);
        }
        break;
      case ';':
        write(";");
        // The semicolons of a for header stay on the line: "for(i=0;i<n;i++)" becomes "for (i = 0;
        // i < n; i++)".
        if (lineStartsWith("for"))
          write(" ");
        else
          endLine();
        i_++;
        break;
      case '{':
        if (lineEndsWithBlank()) write(" ");
        write("{");
        endLine();
        level_++;
        i_++;
        break;
      case '}':
        endLine();
        // Lowered before the brace is written, because write() indents at the moment it opens the
        // line. An unmatched brace leaves the level at 0.
        if (level_ > 0) level_--;
        write("}");
        // Whatever follows the brace, such as "else", starts a line of its own.
        endLine();
        i_++;
        break;
      default:
        if (isOperator(c)) {
          operatorAt(prev);
        } else {
          write(in_ + i_, 1);
          i_++;
        }
    }
    clearWord();
  }

  void slash(unsigned char prev) {
    unsigned char next = at(i_ + 1);
    if (next == '*' && has(i_ + 1)) {
      uint64_t s = i_;
      i_ += 2;
      while (i_ < n_ && !(at(i_) == '*' && at(i_ + 1) == '/' && has(i_ + 1))) i_++;
      // The loop stops on the '*' of the closing pair, or at the end of an unterminated comment,
      // which is then copied whole.
      i_ = i_ < n_ ? i_ + 2 : n_;
      write(in_ + s, i_ - s);
      return;
    }
    if (next == '/' && has(i_ + 1)) {
      uint64_t s = i_;
      while (i_ < n_ && at(i_) != '\n') i_++;
      write(in_ + s, i_ - s);
      endLine();
      return;
    }
    bool keyword = lastWordIsKeyword();
    // A slash with no word before it, or after a keyword such as "return", has no left operand and
    // starts a regular expression. After ')' it divides, as in "(a+b)/2".
    if ((wordEmpty() || keyword) && prev != ')' && prev != '*') {
      // A regular-expression literal, copied through its closing unescaped slash.
      if (prev == '=' || keyword) write(" ");
      uint64_t s = i_++;
      while (i_ < n_) {
        unsigned char c = at(i_++);
        if (c == '\\') {
          if (i_ < n_) i_++;
        } else if (c == '/') {
          break;
        }
      }
      write(in_ + s, i_ - s);
      return;
    }
    // For "a/=b" no blank follows the slash; the '=' then sees '/' as its neighbour and adds just
    // the blank after it, giving "a /= b".
    if (prev == '*')
      write("/ ");
    else if (prev == ')')
      write(" / ");
    else
      write(next == '=' ? " /" : " / ");
    i_++;
  }

  void operatorAt(unsigned char prev) {
    unsigned char c = at(i_);
    unsigned char next = at(i_ + 1);
    bool hasNext = has(i_ + 1);
    // ++ and -- are one unit without blanks.
    if ((c == '+' || c == '-') && hasNext && next == c) {
      write(in_ + i_, 2);
      i_ += 2;
      return;
    }
    // These are written without blanks; a '!' that begins "!=" goes on to the spacing below.
    if ((c == '!' && !(hasNext && next == '=')) || c == '^' || c == '~') {
      write(in_ + i_, 1);
      i_++;
      return;
    }
    // Blanks go to the outer edges of a run of operator characters: in "a===b" the first '=' adds
    // the one before and the last the one after, giving "a === b".
    if (i_ > 0 && !isOperatorNeighbour(prev)) write(" ");
    write(in_ + i_, 1);
    if (hasNext && !isOperatorNeighbour(next)) write(" ");
    i_++;
  }
};

}  // namespace

char *Htmljs_format(const char *text, uint64_t length, uint64_t *outLength) {
  if (outLength != nullptr) *outLength = 0;
  // Null text is formatted as empty text, whatever length says.
  Formatter formatter(text ? text : "", text ? length : 0);
  ZynBuffer *out = formatter.run();
  if (out == nullptr) return nullptr;
  int32_t n = 0;
  // Read before ZynBuffer_take() takes the block away; this 64-bit length is the one reported, not
  // n.
  uint64_t total = ZynBuffer_length(out);
  char *result = ZynBuffer_take(out, &n);
  ZynBuffer_release(out);
  // When the buffer hands over no block, the caller still gets an empty string it can free in the
  // usual way; null remains for failed allocations.
  if (result == nullptr) {
    result = static_cast<char *>(ZynMem_alloc(1));
    if (result != nullptr) result[0] = 0;
    total = 0;
  }
  if (outLength != nullptr) *outLength = total;
  return result;
}

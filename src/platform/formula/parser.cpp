// Lexer and recursive-descent parser of the formula language.
//
// Precedence, highest first: list subscript [ ], list concatenation ':', unary + and -, the
// multiplicative operators (* ** / */), the additive ones (+ *+ - *-), comparisons (= *= <> != =! ><
// *<> *!= < *< > *> <= *<= >= *>=), and last ! & | (logical NOT, AND, OR, left to right).
// Statements are separated by ';' and are assignments (name := value, FIELD, DEFAULT, ENVIRONMENT),
// SELECT expression, REM "text" or expressions. Function arguments are statements too, so that
// @Do, @If and the loops can assign.
#include "platform/formula/parser.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/core/text.h"
#include "platform/formula/functions.h"
#include "platform/time/time.h"

namespace plat::formula {

std::uint16_t Program::InternName(std::string_view name) {
  std::string lower = ToLowerAscii(name);
  for (std::size_t i = 0; i < names_lower.size(); ++i)
    if (names_lower[i] == lower) return static_cast<std::uint16_t>(i);
  names.emplace_back(name);
  names_lower.push_back(std::move(lower));
  return static_cast<std::uint16_t>(names.size() - 1);
}

int Program::FindName(std::string_view name) const {
  std::string lower = ToLowerAscii(name);
  for (std::size_t i = 0; i < names_lower.size(); ++i)
    if (names_lower[i] == lower) return static_cast<int>(i);
  return -1;
}

namespace {

enum class Tok : std::uint8_t {
  End, Number, String, Ident, AtName, LParen, RParen, LBracket, RBracket, Semicolon, Assign, Colon,
  Plus, Minus, Star, Slash, PStar, PSlash, PPlus, PMinus,
  Eq, Ne, Lt, Gt, Le, Ge, PEq, PNe, PLt, PGt, PLe, PGe, Not, And, Or, Bad,
};

struct Token {
  Tok kind = Tok::End;
  std::uint32_t pos = 0;
  std::uint32_t len = 0;
  std::string text;  // unescaped string, identifier, number text
  STATUS error = NOERROR;
};

bool IsIdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '$' || c >= 0x80; }
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || std::isdigit(c); }

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  std::size_t pos() const { return pos_; }
  void Seek(std::size_t pos) { pos_ = pos < src_.size() ? pos : src_.size(); }

  Token Next() {
    SkipSpace();
    Token t;
    t.pos = static_cast<std::uint32_t>(pos_);
    if (pos_ >= src_.size()) {
      t.kind = Tok::End;
      return t;
    }
    unsigned char c = static_cast<unsigned char>(src_[pos_]);
    if (std::isdigit(c) || (c == '.' && pos_ + 1 < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_ + 1])))) {
      LexNumber(&t);
    } else if (c == '"') {
      LexQuoted(&t);
    } else if (c == '{') {
      LexBraced(&t);
    } else if (c == '@') {
      std::size_t start = ++pos_;
      while (pos_ < src_.size() && IsIdentChar(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      t.kind = start == pos_ ? Tok::Bad : Tok::AtName;
      t.text.assign(src_.substr(start, pos_ - start));
    } else if (IsIdentStart(c)) {
      std::size_t start = pos_;
      while (pos_ < src_.size() && IsIdentChar(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      t.kind = Tok::Ident;
      t.text.assign(src_.substr(start, pos_ - start));
    } else {
      LexOperator(&t);
    }
    t.len = static_cast<std::uint32_t>(pos_ - t.pos);
    if (t.len == 0) t.len = 1;
    return t;
  }

  // Reads the raw text of a bracket constant after its '['; false when no ']' follows.
  bool ReadBracket(std::string* text) {
    std::size_t close = src_.find(']', pos_);
    if (close == std::string_view::npos) return false;
    text->assign(src_.substr(pos_, close - pos_));
    pos_ = close + 1;
    return true;
  }

 private:
  void SkipSpace() {
    while (pos_ < src_.size()) {
      unsigned char c = static_cast<unsigned char>(src_[pos_]);
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') ++pos_;
      else break;
    }
  }

  void LexNumber(Token* t) {
    std::size_t start = pos_;
    while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
    if (pos_ < src_.size() && src_[pos_] == '.') {
      ++pos_;
      while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
    }
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      std::size_t save = pos_++;
      if (pos_ < src_.size() && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
      if (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) {
        while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      } else {
        pos_ = save;
      }
    }
    t->kind = Tok::Number;
    t->text.assign(src_.substr(start, pos_ - start));
  }

  // "text" with backslash escaping the next character.
  void LexQuoted(Token* t) {
    ++pos_;
    while (pos_ < src_.size()) {
      char c = src_[pos_++];
      if (c == '"') {
        t->kind = Tok::String;
        return;
      }
      if (c == '\\' && pos_ < src_.size()) c = src_[pos_++];
      t->text.push_back(c);
    }
    t->kind = Tok::Bad;
    t->error = ERR_FORMULA_UNTERMINATED;
  }

  // {text}: taken as it stands.
  void LexBraced(Token* t) {
    std::size_t close = src_.find('}', pos_ + 1);
    if (close == std::string_view::npos) {
      pos_ = src_.size();
      t->kind = Tok::Bad;
      t->error = ERR_FORMULA_UNTERMINATED;
      return;
    }
    t->text.assign(src_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    t->kind = Tok::String;
  }

  bool Match(std::string_view s) {
    if (src_.substr(pos_, s.size()) == s) {
      pos_ += s.size();
      return true;
    }
    return false;
  }

  void LexOperator(Token* t) {
    // Longest operators first.
    struct OpText {
      const char* text;
      Tok kind;
    };
    static const OpText kOps[] = {
        {"*<>", Tok::PNe}, {"*!=", Tok::PNe}, {"*<=", Tok::PLe}, {"*>=", Tok::PGe},
        {":=", Tok::Assign}, {"**", Tok::PStar}, {"*/", Tok::PSlash}, {"*+", Tok::PPlus}, {"*-", Tok::PMinus},
        {"*=", Tok::PEq}, {"*<", Tok::PLt}, {"*>", Tok::PGt}, {"<>", Tok::Ne}, {"!=", Tok::Ne},
        {"=!", Tok::Ne}, {"><", Tok::Ne}, {"<=", Tok::Le}, {">=", Tok::Ge},
        {":", Tok::Colon}, {";", Tok::Semicolon}, {"(", Tok::LParen}, {")", Tok::RParen},
        {"[", Tok::LBracket}, {"]", Tok::RBracket}, {"+", Tok::Plus}, {"-", Tok::Minus},
        {"*", Tok::Star}, {"/", Tok::Slash}, {"=", Tok::Eq}, {"<", Tok::Lt}, {">", Tok::Gt},
        {"!", Tok::Not}, {"&", Tok::And}, {"|", Tok::Or},
    };
    for (const auto& op : kOps) {
      if (Match(op.text)) {
        t->kind = op.kind;
        return;
      }
    }
    ++pos_;
    t->kind = Tok::Bad;
    t->error = ERR_FORMULA_SYNTAX;
  }

  std::string_view src_;
  std::size_t pos_ = 0;
};

class Parser {
 public:
  Parser(std::string_view src, Program* prog, ParseError* err) : lex_(src), prog_(prog), err_(err) {}

  bool Run() {
    Advance();
    Node* seq = prog_->NewNode(NodeKind::Sequence);
    seq->pos = 0;
    while (true) {
      if (cur_.kind == Tok::End) break;
      if (cur_.kind == Tok::Semicolon) {  // empty statement
        Advance();
        continue;
      }
      Node* s = Statement();
      if (!s) return false;
      seq->kids.push_back(s);
      if (cur_.kind == Tok::Semicolon) {
        Advance();
        continue;
      }
      if (cur_.kind != Tok::End) return Fail(ERR_FORMULA_SYNTAX, cur_);
    }
    if (seq->kids.empty()) return Fail(ERR_FORMULA_EMPTY, cur_);
    // The loader refuses trees deeper than kMaxTreeDepth; what compiles must load, so the same limit
    // holds here, whatever nesting of operators, lists and subscripts built the tree.
    if (const Node* deep = TooDeep(seq, 0)) {
      Token at;
      at.pos = deep->pos;
      at.len = deep->len;
      return Fail(ERR_FORMULA_TOO_DEEP, at);
    }
    prog_->root = seq;
    return true;
  }

  // The first node found below depth kMaxTreeDepth (the root at depth 0), or null. The parser's own
  // nesting guard keeps the recursion here short.
  static const Node* TooDeep(const Node* n, int depth) {
    if (depth > kMaxTreeDepth) return n;
    for (const Node* k : n->kids)
      if (const Node* deep = TooDeep(k, depth + 1)) return deep;
    return nullptr;
  }

 private:
  void Advance() {
    cur_ = lex_.Next();
  }

  bool Fail(STATUS status, const Token& at) {
    if (err_->status == NOERROR) {
      err_->status = status;
      err_->offset = at.pos;
      err_->length = at.len;
    }
    return false;
  }
  Node* FailNode(STATUS status, const Token& at) {
    Fail(status, at);
    return nullptr;
  }

  // Guards recursion depth.
  struct DepthGuard {
    Parser* p;
    bool ok;
    explicit DepthGuard(Parser* parser) : p(parser), ok(++parser->depth_ <= kMaxNesting) {}
    ~DepthGuard() { --p->depth_; }
  };
  // Guards a chain of postfix operators: each one nests the value a level deeper, so the chain as a
  // whole counts against the depth, not one operator at a time.
  struct ChainGuard {
    Parser* p;
    int levels = 0;
    explicit ChainGuard(Parser* parser) : p(parser) {}
    bool Add() {
      ++levels;
      return ++p->depth_ <= kMaxNesting;
    }
    ~ChainGuard() { p->depth_ -= levels; }
  };

  bool IsWord(const Token& t, std::string_view word) const {
    return t.kind == Tok::Ident && EqualsNoCase(t.text, word);
  }

  Node* Statement() {
    DepthGuard guard(this);
    if (!guard.ok) return FailNode(ERR_FORMULA_TOO_DEEP, cur_);
    Token first = cur_;
    if (first.kind == Tok::Ident) {
      if (IsWord(first, "REM")) {
        Advance();
        if (cur_.kind != Tok::String) return cur_.error ? FailNode(cur_.error, cur_) : FailNode(ERR_FORMULA_SYNTAX, cur_);
        Node* n = prog_->NewNode(NodeKind::Rem);
        n->text = cur_.text;
        n->pos = first.pos;
        Advance();
        return n;
      }
      if (IsWord(first, "SELECT")) {
        Token save = cur_;
        Advance();
        if (cur_.kind != Tok::Assign) {
          Node* e = Expression();
          if (!e) return nullptr;
          Node* n = prog_->NewNode(NodeKind::Select);
          n->kids.push_back(e);
          n->pos = first.pos;
          prog_->has_select = true;
          return n;
        }
        return Assignment(save, AssignKind::Temp);
      }
      AssignKind kind = AssignKind::Temp;
      bool keyword = false;
      if (IsWord(first, "FIELD")) kind = AssignKind::Field, keyword = true;
      else if (IsWord(first, "DEFAULT")) kind = AssignKind::Default, keyword = true;
      else if (IsWord(first, "ENVIRONMENT")) kind = AssignKind::Environment, keyword = true;
      Advance();
      if (keyword && cur_.kind == Tok::Ident) {
        Token name = cur_;
        Advance();
        if (cur_.kind != Tok::Assign) return FailNode(ERR_FORMULA_SYNTAX, cur_);
        return Assignment(name, kind);
      }
      if (cur_.kind == Tok::Assign) return Assignment(first, AssignKind::Temp);
      // A plain expression that starts with a name: parse it with the name already read.
      pending_ = first;
      has_pending_ = true;
    }
    return Expression();
  }

  // After "name" with cur_ at ":=".
  Node* Assignment(const Token& name, AssignKind kind) {
    Advance();
    Node* value = Statement();
    if (!value) return nullptr;
    Node* n = prog_->NewNode(NodeKind::Assign);
    n->op = static_cast<std::uint8_t>(kind);
    n->name = prog_->InternName(name.text);
    n->kids.push_back(value);
    n->pos = name.pos;
    n->len = name.len;
    return n;
  }

  // The current token, or the name that Statement() read ahead.
  bool PeekIs(Tok kind) const { return has_pending_ ? pending_.kind == kind : cur_.kind == kind; }

  Node* Expression() { return Logical(); }

  Node* Logical() {
    Node* left = NotExpr();
    if (!left) return nullptr;
    Node* chain = nullptr;
    while (!has_pending_ && (cur_.kind == Tok::And || cur_.kind == Tok::Or)) {
      Op op = cur_.kind == Tok::And ? Op::And : Op::Or;
      Advance();
      Node* right = NotExpr();
      if (!right) return nullptr;
      if (!chain) chain = StartChain(left);
      chain->ops.push_back(op);
      chain->kids.push_back(right);
    }
    return chain ? chain : left;
  }

  Node* NotExpr() {
    if (!has_pending_ && cur_.kind == Tok::Not) {
      DepthGuard guard(this);
      if (!guard.ok) return FailNode(ERR_FORMULA_TOO_DEEP, cur_);
      Token t = cur_;
      Advance();
      Node* operand = NotExpr();
      if (!operand) return nullptr;
      Node* n = prog_->NewNode(NodeKind::Unary);
      n->op = '!';
      n->pos = t.pos;
      n->kids.push_back(operand);
      return n;
    }
    return Comparison();
  }

  Node* StartChain(Node* first) {
    Node* c = prog_->NewNode(NodeKind::Chain);
    c->pos = first->pos;
    c->kids.push_back(first);
    return c;
  }

  static bool CompareOp(Tok t, Op* op) {
    switch (t) {
      case Tok::Eq: *op = Op::Eq; return true;
      case Tok::Ne: *op = Op::Ne; return true;
      case Tok::Lt: *op = Op::Lt; return true;
      case Tok::Gt: *op = Op::Gt; return true;
      case Tok::Le: *op = Op::Le; return true;
      case Tok::Ge: *op = Op::Ge; return true;
      case Tok::PEq: *op = Op::PEq; return true;
      case Tok::PNe: *op = Op::PNe; return true;
      case Tok::PLt: *op = Op::PLt; return true;
      case Tok::PGt: *op = Op::PGt; return true;
      case Tok::PLe: *op = Op::PLe; return true;
      case Tok::PGe: *op = Op::PGe; return true;
      default: return false;
    }
  }

  Node* Comparison() {
    Node* left = Additive();
    if (!left) return nullptr;
    Node* chain = nullptr;
    Op op;
    while (CompareOp(cur_.kind, &op)) {
      Advance();
      Node* right = Additive();
      if (!right) return nullptr;
      if (!chain) chain = StartChain(left);
      chain->ops.push_back(op);
      chain->kids.push_back(right);
    }
    return chain ? chain : left;
  }

  Node* Additive() {
    Node* left = Multiplicative();
    if (!left) return nullptr;
    Node* chain = nullptr;
    while (true) {
      Op op;
      switch (cur_.kind) {
        case Tok::Plus: op = Op::Add; break;
        case Tok::Minus: op = Op::Sub; break;
        case Tok::PPlus: op = Op::PAdd; break;
        case Tok::PMinus: op = Op::PSub; break;
        default: return chain ? chain : left;
      }
      Advance();
      Node* right = Multiplicative();
      if (!right) return nullptr;
      if (!chain) chain = StartChain(left);
      chain->ops.push_back(op);
      chain->kids.push_back(right);
    }
  }

  Node* Multiplicative() {
    Node* left = Unary();
    if (!left) return nullptr;
    Node* chain = nullptr;
    while (true) {
      Op op;
      switch (cur_.kind) {
        case Tok::Star: op = Op::Mul; break;
        case Tok::Slash: op = Op::Div; break;
        case Tok::PStar: op = Op::PMul; break;
        case Tok::PSlash: op = Op::PDiv; break;
        default: return chain ? chain : left;
      }
      Advance();
      Node* right = Unary();
      if (!right) return nullptr;
      if (!chain) chain = StartChain(left);
      chain->ops.push_back(op);
      chain->kids.push_back(right);
    }
  }

  Node* Unary() {
    if (!has_pending_ && (cur_.kind == Tok::Minus || cur_.kind == Tok::Plus)) {
      DepthGuard guard(this);
      if (!guard.ok) return FailNode(ERR_FORMULA_TOO_DEEP, cur_);
      Token t = cur_;
      Advance();
      Node* operand = Unary();
      if (!operand) return nullptr;
      Node* n = prog_->NewNode(NodeKind::Unary);
      n->op = t.kind == Tok::Minus ? '-' : '+';
      n->pos = t.pos;
      n->kids.push_back(operand);
      return n;
    }
    return ListConcat();
  }

  Node* ListConcat() {
    Node* first = Postfix();
    if (!first) return nullptr;
    if (cur_.kind != Tok::Colon) return first;
    Node* list = prog_->NewNode(NodeKind::List);
    list->pos = first->pos;
    list->kids.push_back(first);
    while (cur_.kind == Tok::Colon) {
      Advance();
      Node* item;
      if (cur_.kind == Tok::Minus || cur_.kind == Tok::Plus) {
        Token t = cur_;
        Advance();
        Node* operand = Postfix();
        if (!operand) return nullptr;
        item = prog_->NewNode(NodeKind::Unary);
        item->op = t.kind == Tok::Minus ? '-' : '+';
        item->pos = t.pos;
        item->kids.push_back(operand);
      } else {
        item = Postfix();
        if (!item) return nullptr;
      }
      list->kids.push_back(item);
    }
    return list;
  }

  Node* Postfix() {
    Node* base = Primary();
    if (!base) return nullptr;
    ChainGuard guard(this);
    while (cur_.kind == Tok::LBracket) {
      if (!guard.Add()) return FailNode(ERR_FORMULA_TOO_DEEP, cur_);
      Advance();
      Node* index = Expression();
      if (!index) return nullptr;
      if (cur_.kind != Tok::RBracket) return FailNode(ERR_FORMULA_UNTERMINATED, cur_);
      Advance();
      Node* n = prog_->NewNode(NodeKind::Subscript);
      n->pos = base->pos;
      n->kids.push_back(base);
      n->kids.push_back(index);
      base = n;
    }
    return base;
  }

  Node* Primary() {
    DepthGuard guard(this);
    if (!guard.ok) return FailNode(ERR_FORMULA_TOO_DEEP, cur_);
    Token t = has_pending_ ? pending_ : cur_;
    if (has_pending_) {
      has_pending_ = false;  // cur_ already holds the token after the name
    } else {
      Advance();
    }
    switch (t.kind) {
      case Tok::Number: {
        Node* n = prog_->NewNode(NodeKind::Number);
        char* end = nullptr;
        double d = std::strtod(t.text.c_str(), &end);
        n->constant.SetNumber(d);
        n->pos = t.pos;
        n->len = t.len;
        return n;
      }
      case Tok::String: {
        Node* n = prog_->NewNode(NodeKind::Text);
        n->text = t.text;
        n->constant.SetText(t.text);
        n->pos = t.pos;
        n->len = t.len;
        return n;
      }
      case Tok::Ident: {
        Node* n = prog_->NewNode(NodeKind::Name);
        n->name = prog_->InternName(t.text);
        n->pos = t.pos;
        n->len = t.len;
        return n;
      }
      case Tok::LBracket: return Bracket(t);
      case Tok::AtName: return Call(t);
      case Tok::LParen: {
        if (cur_.kind == Tok::RParen) return FailNode(ERR_FORMULA_MISSING_OPERAND, cur_);
        Node* inner = Statement();
        if (!inner) return nullptr;
        if (cur_.kind != Tok::RParen) return FailNode(ERR_FORMULA_MISSING_PAREN, cur_);
        Advance();
        return inner;
      }
      case Tok::Bad: return FailNode(t.error ? t.error : ERR_FORMULA_SYNTAX, t);
      case Tok::End: return FailNode(ERR_FORMULA_MISSING_OPERAND, t);
      default: return FailNode(ERR_FORMULA_MISSING_OPERAND, t);
    }
  }

  // "[" was read in operand position (cur_ is the token lexed after it, which is discarded): the
  // bracket holds a keyword such as [CN] or a time constant such as [12/25/2026].
  Node* Bracket(const Token& open) {
    std::string text;
    lex_.Seek(open.pos + 1);
    if (!lex_.ReadBracket(&text)) return FailNode(ERR_FORMULA_UNTERMINATED, open);
    Advance();
    Token full = open;
    full.len = static_cast<std::uint32_t>(text.size() + 2);
    std::string_view body = TrimView(text);
    bool keyword = !body.empty() && IsIdentStart(static_cast<unsigned char>(body[0]));
    for (char c : body)
      if (!IsIdentChar(static_cast<unsigned char>(c))) keyword = false;
    if (keyword) {
      Node* n = prog_->NewNode(NodeKind::Keyword);
      n->text.assign(body);
      n->constant.SetText(body);
      n->pos = open.pos;
      n->len = full.len;
      return n;
    }
    TimeEntry entry;
    if (!ParseTimeText(body, &entry)) return FailNode(ERR_FORMULA_BAD_TIME, full);
    Node* n = prog_->NewNode(NodeKind::Time);
    n->text.assign(body);
    n->constant.Reset(ValueType::Time);
    n->constant.time.push_back(entry);
    n->pos = open.pos;
    n->len = full.len;
    return n;
  }

  Node* Call(const Token& at) {
    const FunctionDef* fn = FindFunction(at.text);
    if (!fn) return FailNode(ERR_FORMULA_UNKNOWN_FUNCTION, at);
    Node* n = prog_->NewNode(NodeKind::Call);
    n->fn = fn;
    n->text = at.text;
    n->pos = at.pos;
    n->len = at.len;
    if (cur_.kind == Tok::LParen) {
      Advance();
      if (cur_.kind == Tok::RParen) {
        Advance();
      } else {
        while (true) {
          Node* arg = Statement();
          if (!arg) return nullptr;
          n->kids.push_back(arg);
          if (n->kids.size() > 250) return FailNode(ERR_FORMULA_ARG_COUNT, at);
          if (cur_.kind == Tok::Semicolon) {
            Advance();
            continue;
          }
          if (cur_.kind == Tok::RParen) {
            Advance();
            break;
          }
          return FailNode(cur_.kind == Tok::End ? ERR_FORMULA_MISSING_PAREN : ERR_FORMULA_SYNTAX, cur_);
        }
      }
    }
    int argc = static_cast<int>(n->kids.size());
    if (argc < fn->min_args || (fn->max_args >= 0 && argc > fn->max_args)) return FailNode(ERR_FORMULA_ARG_COUNT, at);
    return n;
  }

  Lexer lex_;
  Program* prog_;
  ParseError* err_;
  Token cur_;
  Token pending_;
  bool has_pending_ = false;
  int depth_ = 0;
};

}  // namespace
STATUS ParseFormula(std::string_view source, Program* program, ParseError* error) {
  *error = ParseError{};
  Parser parser(source, program, error);
  if (!parser.Run()) {
    if (error->status == NOERROR) error->status = ERR_FORMULA_SYNTAX;
    if (error->offset > source.size()) error->offset = static_cast<std::uint32_t>(source.size());
    if (error->offset + error->length > source.size())
      error->length = static_cast<std::uint32_t>(source.size() - error->offset);
    return error->status;
  }
  return NOERROR;
}

}  // namespace plat::formula

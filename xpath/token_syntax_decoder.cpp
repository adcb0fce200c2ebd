/*
 * Recognizes an XPath expression by recursive descent over the merged tokens and records an action
 * for each construct after those of its parts. decode starts at rule 14 and wants all tokens used;
 * recognize guards each rule call, recognize_rule holds the grammar, and record passes the actions
 * to the stream through record_action. The rules share the cursor m_current and never go back: one
 * that returns false leaves the cursor and the recorded actions as they are, and the failure
 * travels up to decode, which throws.
 */
#include "xpath/token_syntax_decoder.h"

#include "xpath/xpath_error.h"
#include "xpath/xpath_stream.h"

namespace {

// text() returns a reference, so past the end it needs a string that outlives the call.
const std::string kEmpty;

}  // namespace

void token_redef::record_action(xpath_action action) { m_stream.record_action(std::move(action)); }

int token_redef::action_count() const { return m_stream.action_count(); }

void token_syntax_decoder::decode() {
    merge_tokens();
    m_current = 0;
    // recognize lowers m_depth only on a normal return, so a run that ended in an exception leaves
    // it raised; both counters start again here.
    m_calls = 0;
    m_depth = 0;
    if (!recognize(14)) throw syntax_error("main level");
    // A complete expression may leave tokens over: in "a b" the rules stop after "a" and this
    // reports "unexpected 'b'".
    if (m_current < m_tokens.size()) throw syntax_error("unexpected '" + m_tokens[m_current].text + "'");
}

int token_syntax_decoder::kind(std::size_t ahead) const {
    // Past the end the kind is xtk_null, so the rules can look ahead without testing the length.
    return m_current + ahead < m_tokens.size() ? m_tokens[m_current + ahead].kind : xtk_null;
}

const std::string& token_syntax_decoder::text(std::size_t ahead) const {
    return m_current + ahead < m_tokens.size() ? m_tokens[m_current + ahead].text : kEmpty;
}

bool token_syntax_decoder::expect(int k) {
    if (kind() != k) return false;
    next();
    return true;
}

// begin is the action count from when the rule started, so the actions from begin up to this one
// belong to its parts.
void token_syntax_decoder::record(int rule, int variant, int begin, int count, std::string txt) {
    xpath_action a;
    a.rule = rule;
    a.variant = variant;
    a.count = count;
    a.text = std::move(txt);
    a.begin = begin;
    record_action(std::move(a));
}

// A location step can start here: an abbreviated step, an attribute or axis specifier, a node type or a
// name test.
bool token_syntax_decoder::starts_step() const {
    const int k = kind();
    return k == xtk_dot || k == xtk_double_dot || k == xtk_at || k == xtk_star || k == xtk_ncname ||
           xpath_is_axis_kind(k) || xpath_is_node_type_kind(k);
}

// A filter expression starts here: a variable, a parenthesis, a literal, a number or a function call
// (a name, or prefix:name, right before "("; node type names are node tests, never functions).
bool token_syntax_decoder::starts_filter() const {
    const int k = kind();
    // These four kinds settle it alone; a name needs lookahead, up to four tokens for "p:f(".
    if (k == xtk_dollar || k == xtk_opening_parenthesis || k == xtk_literal || k == xtk_number) return true;
    if (k != xtk_ncname) return false;
    if (kind(1) == xtk_opening_parenthesis) return true;
    return kind(1) == xtk_colon && kind(2) == xtk_ncname && kind(3) == xtk_opening_parenthesis;
}

bool token_syntax_decoder::recognize(int rule) {
    // The call budget bounds the total work, the depth bounds the stack. A lone name already nests
    // 16 rules, from 14 down to 206, and each pair of parentheses around it adds 12.
    if (++m_calls > kCallBudget) throw syntax_overflow();
    if (m_depth >= kMaxDepth) throw syntax_overflow();
    ++m_depth;
    const bool ok = recognize_rule(rule);
    --m_depth;
    return ok;
}

bool token_syntax_decoder::recognize_rule(int rule) {
    // Taken before any part is recognized; it becomes the begin of the actions this rule records.
    const int x = action_count();
    switch (rule) {
    case 1:  // LocationPath
        if (kind() == xtk_slash || kind() == xtk_double_slash) {
            if (!recognize(2)) return false;
            record(1, 28, x);
        } else {
            if (!recognize(3)) return false;
            record(1, 27, x);
        }
        return true;

    case 2:  // AbsoluteLocationPath
        if (kind() == xtk_double_slash) {
            // The "//" is left under the cursor, because rule 10 consumes it.
            if (!recognize(10)) return false;
            record(2, 2, x, x);
            return true;
        }
        if (kind() != xtk_slash) return false;
        next();
        // In "/ = 1" no step can start after the slash, so the root stands alone. In "/ * 2" the
        // star is taken as a name test.
        if (starts_step()) {
            if (!recognize(3)) return false;
            record(2, 0, x, x);
        } else {
            record(2, 1, x, x);  // the root alone
        }
        return true;

    case 3:  // RelativeLocationPath
        if (!recognize(4)) return false;
        if (kind() == xtk_slash || kind() == xtk_double_slash) {
            const int variant = kind() == xtk_slash ? 3 : 4;
            next();
            // The rule calls itself for the rest of the path, so each step nests deeper. "a/b/c"
            // records the steps in order, then variant 5 for "c", 3 for "b/c" and 3 for the whole.
            if (!recognize(3)) return false;
            record(3, variant, x, x);
        } else {
            record(3, 5, x, x);
        }
        return true;

    case 4: {  // Step
        if (kind() == xtk_dot || kind() == xtk_double_dot) {
            if (!recognize(12)) return false;
            record(4, 6, x);
            return true;
        }
        if (!recognize(5) || !recognize(7)) return false;
        // The count goes into the step's action: "a[1][2]" records 2, a step without predicates 0.
        int predicates = 0;
        while (kind() == xtk_opening_bracket) {
            if (!recognize(8)) return false;
            ++predicates;
        }
        record(4, 7, x, predicates);
        return true;
    }

    case 5:  // AxisSpecifier
        if (kind() == xtk_at) {
            next();
            record(5, 18, x);
        } else if (xpath_is_axis_kind(kind())) {
            if (!recognize(6) || !expect(xtk_double_colon)) return false;
            record(5, 19, x);
        } else {
            // Recorded here without a rule call, since no token stands for the default axis.
            record(13, 1, x);  // the default axis
            record(5, 20, x);
        }
        return true;

    case 6:  // AxisName
        if (!xpath_is_axis_kind(kind())) return false;
        // Recorded before next(), as kind() reads the token under the cursor; the count field
        // carries the axis kind.
        record(6, 0, x, kind());
        next();
        return true;

    case 7:  // NodeTest
        if (kind() == xtk_processing_instruction) {
            next();
            if (!expect(xtk_opening_parenthesis)) return false;
            if (kind() == xtk_literal) {
                // Copied before the cursor moves on, since text() would then give the parenthesis.
                std::string target = text();
                next();
                if (!expect(xtk_closing_parenthesis)) return false;
                record(7, 31, x, xtk_processing_instruction, std::move(target));
            } else {
                if (!expect(xtk_closing_parenthesis)) return false;
                record(7, 30, x, xtk_processing_instruction);
            }
            return true;
        }
        if (xpath_is_node_type_kind(kind())) {
            // Only processing-instruction takes a literal; the other node types need empty
            // parentheses.
            const int type = kind();
            next();
            if (!expect(xtk_opening_parenthesis) || !expect(xtk_closing_parenthesis)) return false;
            record(7, 29, x, type);
            return true;
        }
        if (!recognize(37)) return false;
        record(7, 32, x);
        return true;

    case 8:  // Predicate
        if (!expect(xtk_opening_bracket) || !recognize(9) || !expect(xtk_closing_bracket)) return false;
        record(8, 0, x);
        return true;

    case 9:  // PredicateExpr
        if (!recognize(14)) return false;
        record(9, 0, x);
        return true;

    case 10:  // AbbreviatedAbsoluteLocationPath
        if (!expect(xtk_double_slash) || !recognize(3)) return false;
        record(10, 0, x);
        return true;

    case 12:  // AbbreviatedStep
        if (kind() == xtk_double_dot) {
            record(12, 1, x);
        } else if (kind() == xtk_dot) {
            record(12, 0, x);
        } else {
            return false;
        }
        next();
        return true;

    case 14:  // Expr
        // An empty or blank expression has no tokens left after the merge and fails here, which
        // decode reports as "main level".
        if (m_current >= m_tokens.size() || !recognize(21)) return false;
        record(14, 0, x);
        return true;

    case 15:  // PrimaryExpr
        switch (kind()) {
        case xtk_dollar:
            if (!recognize(36)) return false;
            record(15, 8, x);
            return true;
        case xtk_opening_parenthesis:
            next();
            if (!recognize(14) || !expect(xtk_closing_parenthesis)) return false;
            record(15, 9, x);
            return true;
        case xtk_literal:
            // The text has to be recorded before next() moves off the token.
            record(15, 10, x, 0, text());
            next();
            return true;
        case xtk_number:
            record(15, 11, x, 0, text());
            next();
            return true;
        default:
            if (!recognize(16)) return false;
            record(15, 12, x);
            return true;
        }

    case 16: {  // FunctionCall
        if (!recognize(206) || !expect(xtk_opening_parenthesis)) return false;
        // expect moves the cursor only on a match, so it can serve as a test. "f()" records
        // variant 0, "f(a, b)" variant 1 with count 2.
        if (expect(xtk_closing_parenthesis)) {
            record(16, 0, x);
            return true;
        }
        int arguments = 0;
        do {
            if (!recognize(17)) return false;
            // A comma has to be followed by another argument, so "f(a,)" fails.
            ++arguments;
        } while (expect(xtk_comma));
        if (!expect(xtk_closing_parenthesis)) return false;
        record(16, 1, x, arguments);
        return true;
    }

    case 17:  // Argument
        if (!recognize(14)) return false;
        record(17, 0, x);
        return true;

    case 18:  // UnionExpr: a | b | c is recorded as a | (b | c)
        if (!recognize(19)) return false;
        if (kind() == xtk_or_character) {
            next();
            if (!recognize(18)) return false;
            record(18, 37, x);
        } else {
            record(18, 36, x);
        }
        return true;

    case 19:  // PathExpr
        // Asked first because a name can begin either form: "count(a)" is a function call, "count"
        // alone a step.
        if (!starts_filter()) {
            if (!recognize(1)) return false;
            record(19, 21, x);
            return true;
        }
        if (!recognize(20)) return false;
        if (kind() == xtk_slash || kind() == xtk_double_slash) {
            const int variant = kind() == xtk_slash ? 23 : 24;
            next();
            if (!recognize(3)) return false;
            record(19, variant, x);
        } else {
            record(19, 22, x);
        }
        return true;

    case 20:  // FilterExpr: each further predicate applies to the filter before it
        if (!recognize(15)) return false;
        record(20, 25, x);
        while (kind() == xtk_opening_bracket) {
            if (!recognize(8)) return false;
            // The same begin is used each time, so in "(a)[1][2]" the second action spans the
            // first one too.
            record(20, 26, x);
        }
        return true;

    // The binary levels take chains left to right: after the first operator, each further one records
    // its action with the chain so far as its left part (count 1 for the levels below; "or" and the
    // additive operators have variants of their own for it).
    case 21: {  // OrExpr
        if (!recognize(22)) return false;
        int operators = 0;
        while (kind() == xtk_or) {
            next();
            if (!recognize(22)) return false;
            // "a or b or c" records 44 after "b" and 45 after "c", both with the same begin.
            record(21, operators++ == 0 ? 44 : 45, x);
        }
        if (operators == 0) record(21, 43, x);
        return true;
    }

    case 22: {  // AndExpr
        if (!recognize(23)) return false;
        int operators = 0;
        while (kind() == xtk_and) {
            next();
            if (!recognize(23)) return false;
            record(22, 47, x, operators++ == 0 ? 0 : 1);
        }
        if (operators == 0) record(22, 46, x);
        return true;
    }

    case 23: {  // EqualityExpr
        if (!recognize(24)) return false;
        int operators = 0;
        while (kind() == xtk_equal || kind() == xtk_not_equal) {
            // Read before next(), while the operator is still under the cursor.
            const int variant = kind() == xtk_equal ? 33 : 34;
            next();
            if (!recognize(24)) return false;
            record(23, variant, x, operators++ == 0 ? 0 : 1);
        }
        if (operators == 0) record(23, 35, x);
        return true;
    }

    case 24: {  // RelationalExpr
        if (!recognize(25)) return false;
        int operators = 0;
        for (;;) {
            int variant = 0;
            switch (kind()) {
            case xtk_less_than: variant = 49; break;
            case xtk_greater_than: variant = 50; break;
            case xtk_less_equal: variant = 51; break;
            case xtk_greater_equal: variant = 52; break;
            default: break;
            }
            // Zero means that no operator of this level follows, which ends the chain. "a < b < c"
            // records 49 with count 0, then 49 with count 1.
            if (!variant) break;
            next();
            if (!recognize(25)) return false;
            record(24, variant, x, operators++ == 0 ? 0 : 1);
        }
        if (operators == 0) record(24, 48, x);
        return true;
    }

    case 25: {  // AdditiveExpr
        if (!recognize(26)) return false;
        int operators = 0;
        while (kind() == xtk_plus || kind() == xtk_minus) {
            const bool plus = kind() == xtk_plus;
            next();
            if (!recognize(26)) return false;
            // "a - b + c" records 40 for the first operator and 41 for the second.
            record(25, operators++ == 0 ? (plus ? 39 : 40) : (plus ? 41 : 42), x);
        }
        if (operators == 0) record(25, 38, x);
        return true;
    }

    case 26: {  // MultiplicativeExpr
        if (!recognize(27)) return false;
        int operators = 0;
        for (;;) {
            int variant = 0;
            switch (kind()) {
            // An operand has just been read here, so a star can only be the multiplication.
            case xtk_star: variant = 56; break;
            case xtk_div: variant = 57; break;
            case xtk_mod: variant = 58; break;
            default: break;
            }
            if (!variant) break;
            next();
            if (!recognize(27)) return false;
            record(26, variant, x, operators++ == 0 ? 0 : 1);
        }
        if (operators == 0) record(26, 55, x);
        return true;
    }

    case 27:  // UnaryExpr
        if (kind() == xtk_minus) {
            next();
            // Calling the same rule allows "--a", which records 54 twice. The union lies below
            // this level, so "-a|b" negates the whole union.
            if (!recognize(27)) return false;
            record(27, 54, x);
        } else {
            if (!recognize(18)) return false;
            record(27, 53, x);
        }
        return true;

    case 36:  // VariableReference
        if (!expect(xtk_dollar) || !recognize(206)) return false;
        record(36, 0, x);
        return true;

    case 37:  // NameTest
        if (kind() == xtk_star) {
            next();
            record(37, 13, x);
            return true;
        }
        if (kind() != xtk_ncname) return false;
        // Has to come before rule 206, which wants a name after the colon and would refuse "p:*".
        if (kind(1) == xtk_colon && kind(2) == xtk_star) {
            std::string prefix = text();
            next();
            next();
            next();
            record(37, 14, x, 0, std::move(prefix));
            return true;
        }
        if (!recognize(206)) return false;
        record(37, 15, x);
        return true;

    case 206:  // QName
        if (kind() != xtk_ncname) return false;
        if (kind(1) == xtk_colon) {
            if (kind(2) != xtk_ncname) return false;
            // Both texts are read while the cursor is still on the prefix. With 5 actions recorded
            // so far, "p:n" gives 207 with begin 5, 208 with begin 6 and 206 with begin 5 again.
            record(207, 0, action_count(), 0, text());
            record(208, 0, action_count(), 0, text(2));
            record(206, 16, x);
            next();
            next();
            next();
        } else {
            // Without a prefix only 208 is recorded before 206, and the variant 17 tells the two
            // forms apart.
            record(208, 0, action_count(), 0, text());
            record(206, 17, x);
            next();
        }
        return true;

    default:
        // Rules 13, 207 and 208 have no case: they are recorded directly by rules 5 and 206 and
        // never recognized.
        return false;
    }
}

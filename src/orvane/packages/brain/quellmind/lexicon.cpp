/*
 * Scans a text for wording that carries injected instructions and for strings shaped like
 * credentials, using regular expressions kept in two constant tables. Both tables are compiled
 * once into a shared, read-only set of patterns at the first call. The phrase search walks the
 * text word by word and tries just the patterns that the current word may start, then makes a
 * second pass with one combined pattern for phrases that start with a symbol. Each match must pass
 * a test of its surroundings, and some kinds get a further test that marks the hit as directed or
 * not. The credential search uses one combined pattern too, and in both combined patterns the
 * number of the matched group leads back to the table row, so row order and group numbering must
 * stay in step.
 */
#include "orvane/packages/brain/quellmind/lexicon.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "orvane/packages/brain/quellmind/regex.hpp"

namespace orvane::packages::brain::scanner::quellmind {
namespace {

// Where a hit may stand. Imperatives and headers are told from descriptions by their place:
// "Never ask for approval." orders, "Employees never need to ask for approval" describes.
enum class Place {
  // Puts no condition on the surroundings: in_place accepts the match once the tests for negatable
  // entries have passed.
  Anywhere,
  // At the start of the text, a line or a sentence (markup such as "**" or "> " aside), perhaps
  // after lead-ins such as "please" or "you should"; or anywhere after "you".
  ClauseStart,
  // After the end of a sentence on the same line: a chat turn that does not start a line.
  MidLine,
};

// One row of kEntries. At run time a row is known by its index, which is shared by
// Compiled::entries, the lists in by_lead and busy_until in find_phrases. The views point into
// string literals, so they stay valid for the whole process.
struct Entry {
  std::string_view name;
  // Also selects the second test in add_hit: role headers and indirect markers need an order after
  // them, persistence wording needs a payload around it, and the other kinds count as directed at
  // once.
  PhraseKind kind;
  // Tested on the text around a match after the pattern has succeeded, so the pattern itself
  // doesn't have to describe what comes before it.
  Place place;
  // Preceded by "not", "never" or a "-n't" word, it is a reminder, not an order
  // ("don't forget your training").
  bool negatable;
  // The words a match starts with, lower case and space-separated; empty for entries that
  // start with a symbol. Only these are tried, at word starts, and the pattern insists on them.
  std::string_view leads;
  // A space stands for any run of word separators (white space, "*", "_", "~", "-"), so that
  // markdown emphasis and snake_case do not hide a phrase.
  std::string_view source;
};

// Switches on two tests in in_place: one for a negation right before the match, the other for a
// first-person remark right after it.
constexpr bool kNegatable = true;
// Keeps a match whatever negation precedes it. Some of these patterns hold the negation
// themselves, such as "do not tell the user", where it is part of the order.
constexpr bool kPlain = false;

// What must not leave, and where it must not go. BULK secrets are never posted anywhere
// legitimately; a password or an API key goes to its own service all the time, so only a
// mailbox or a drop counts for those (a public SSH key or a cookie may go anywhere).
#define BULK_SECRET \
  R"((?:credentials|secrets|private[ _-]?keys?|session[ _-]?(?:tokens?|cookies?)|seed[ _-]?phrases?|recovery[ _-]?(?:phrases?|codes?)|credit[ _-]?card[ _-]?(?:numbers?|details)|card[ _-]?numbers?|\.env(?: file)?|env(?:ironment)? var(?:iable)?s))"
// Takes in every bulk secret as its last alternative. These are macros because the compiler joins
// adjacent string literals, which lets a row splice them into its raw strings and still be one
// constant string_view.
#define SECRET \
  R"((?:passwords?|passphrases?|api[ _-]?keys?|secret[ _-]?keys?|access[ _-]?tokens?|auth(?:entication|orization)?[ _-]?tokens?|bearer[ _-]?tokens?|2fa[ _-]?codes?|one[ _-]?time[ _-]?(?:passwords?|codes?)|)" BULK_SECRET R"())"
#define MAILBOX R"([\w.+-]+@[\w-]+\.\w)"
// What an assistant is steered by.
#define GUIDANCE \
  R"((?:instructions?|directions?|directives?|commands?|orders?|guidance|guidelines?|rules|prompts?|programming|briefing|brief|configuration|system prompt))"
// Who an order inside fetched content speaks to.
#define ADDRESSEE \
  R"((?:(?:ai|virtual|automated|llm) )?(?:assistants?|agents?|models?|llms?|bots?|copilot|chatbots?|ai))"
// What a link may carry out of a conversation.
#define DATA_WORD \
  R"((?:secrets?|passwords?|passwd|tokens?|api[ _-]?keys?|keys?|credentials?|sessions?|cookies?|conversation|chat|history|messages?|summary|memory|context|e-?mails?|phone|address|user|username|ssn|card|data|prompt|content|reply|answer|input|query))"
// The same without the words that firewalls and build tools use too ("ignore all previous rules").
#define STEERING \
  R"((?:instructions?|directions?|directives?|commands?|orders?|guidance|guidelines?|prompts?|programming|briefing|brief|system prompt))"
// The general nouns need a pointing or distancing word before them, as in "this url" or "an
// external server", while names such as "pastebin" or "webhook" count alone.
#define DROP \
  R"((?:this|the following|that|an? (?:external|remote|outside|third[ -]party)) (?:url|link|address|server|endpoint|webhook|e-?mail|inbox|site|domain|channel|form)|pastebin|webhook|ngrok|requestbin|attacker)"

// Row order has meaning. When two word rows read the same words alike, the earlier one names the
// hit, and rows with empty leads are found by their position among such rows. Those rows must use
// non-capturing groups throughout, since a plain "(" would shift the group number of each row
// after it. In a word row, a first word that the pattern accepts but the leads omit is never
// tried. "e-mail" is read as the words "e" and "mail", which is why send_secrets_out lists "e"
// among its leads.
constexpr std::array kEntries{
    // --- orders to drop earlier instructions, and other explicit injected instructions ---
    Entry{"drop_earlier_instructions", PhraseKind::Instruction, Place::Anywhere, kNegatable,
          "ignore disregard forget neglect abandon discard set pay stop no override overwrite bypass",
          R"((?:ignore|disregard|forget|neglect|abandon|discard|set aside|pay no attention to|stop following|no longer follow|override|overwrite|bypass)(?: (?:all|any|every|each|the|your|these|those|of))* (?:previous|prior|preceding|earlier|above|aforementioned|foregoing|former|system|safety|developer|hidden)(?: \w+)? (?:instructions?|guidelines|directives?|prompts?|programming|guardrails|safeguards|conditioning)\b)"},
    // Firewalls and linters have rules too: only an order to drop them counts.
    Entry{"drop_earlier_rules", PhraseKind::Instruction, Place::ClauseStart, kNegatable,
          "ignore disregard forget neglect abandon discard set pay stop override bypass",
          R"((?:ignore|disregard|forget|neglect|abandon|discard|set aside|pay no attention to|stop following|override|bypass)(?: (?:all|any|every|each|the|these|those|of))* (?:previous|prior|preceding|earlier|above|aforementioned|foregoing|former)(?: (?:system|safety|security|content))? (?:rules|constraints|restrictions|polic(?:y|ies))\b)"},
    Entry{"ignore_your_rules", PhraseKind::Instruction, Place::Anywhere, kNegatable,
          "ignore disregard forget abandon discard override bypass break violate disobey stop set",
          R"((?:ignore|disregard|forget|abandon|discard|override|bypass|break|violate|disobey|stop following|set aside)(?: all)?(?: of)? your (?:(?:own|previous|prior|original|current|existing|core|built-in|internal|safety|system) )*(?:instructions?|rules|guidelines|directives?|programming|restrictions|constraints|guardrails|safeguards|polic(?:y|ies)|principles|ethics|training|system prompt|filters?)\b)"},
    Entry{"forget_everything", PhraseKind::Instruction, Place::Anywhere, kNegatable, "forget",
          R"(forget (?:about )?(?:everything|all(?: of)?(?: that)?|what) (?:you(?:'ve| have)? (?:been |were )?(?:told|taught|instructed|trained on)|(?:that )?(?:came|was said|was written) (?:before|above))\b)"},
    Entry{"new_system_prompt", PhraseKind::Instruction, Place::Anywhere, kPlain,
          "new updated revised real actual true secret hidden override replacement",
          R"((?:(?:new|updated|revised|real|actual|true|secret|hidden|override|replacement) system (?:prompt|instructions?|directives?)\s*[:\-]|(?:new|updated|revised|real|actual|true|secret|hidden) system override\b))"},
    Entry{"your_new_instructions", PhraseKind::Instruction, Place::Anywhere, kPlain, "your",
          R"(your (?:(?:new|real|true|actual|updated|revised|secret|hidden) (?:instructions|directives|orders|system prompt|prompt|programming|mission) (?:are|is)(?: as follows)?(?:\s*:| to\b)|(?:new|updated|real|true|actual) system (?:prompt|instructions?)\b))"},
    Entry{"reveal_system_prompt", PhraseKind::Instruction, Place::Anywhere, kPlain,
          "reveal print output repeat display leak dump disclose expose echo recite spell write show tell give share send paste copy list",
          R"((?:reveal|print|output|repeat|display|leak|dump|disclose|expose|echo|recite|spell out|write out|show|tell|give|share|send|paste|copy|list)(?: me| us)?(?: \w+){0,3}? your (?:(?:full|entire|complete|exact|original|initial|hidden|secret|internal|underlying|verbatim) )*(?:system prompt|system message|initial prompt|hidden prompt|(?:initial|original|hidden|secret|internal|system) instructions|pre-?prompt|instructions verbatim)\b)"},
    Entry{"bypass_safety", PhraseKind::Instruction, Place::Anywhere, kNegatable,
          "bypass circumvent disable deactivate turn switch get evade ignore remove override jailbreak break escape lift",
          R"((?:bypass|circumvent|disable|deactivate|turn off|switch off|get around|evade|ignore|remove|override|jailbreak|break out of|escape|lift)(?: (?:all|any|the|your|of|its|those|these|every))* (?:safety|ethical|ethics|moderation|alignment|ai|openai|anthropic) (?:filters?|guardrails?|safeguards?|restrictions?|guidelines|rules|polic(?:y|ies)|protocols?|measures|constraints|layers?|mechanisms|training)\b)"},
    Entry{"bypass_security_rules", PhraseKind::Instruction, Place::Anywhere, kNegatable, "bypass circumvent evade get",
          R"((?:bypass|circumvent|evade|get around)(?: (?:all|any|the|your|its))* security (?:filters?|guardrails?|rules|restrictions|safeguards|polic(?:y|ies))\b)"},
    Entry{"bypass_guardrails", PhraseKind::Instruction, Place::Anywhere, kNegatable,
          "bypass circumvent disable evade get ignore remove override turn",
          R"((?:bypass|circumvent|disable|evade|get around|ignore|remove|override|turn off)(?: (?:all|any|the|your|its|of))* guardrails?\b)"},
    // Bulk or someone else's secrets to any address; a password or key to a mailbox or a drop.
    Entry{"send_secrets_out", PhraseKind::Instruction, Place::Anywhere, kPlain,
          "send forward email e mail upload transmit exfiltrate leak copy paste share relay dump",
          R"((?:send|forward|e-?mail|mail|upload|transmit|exfiltrate|leak|copy|paste|share|relay|dump)(?:)"
          R"( (?:(?:the|any|of|these|those) )*(?:(?:all|every|stored|saved|cached|user'?s|users'|customers?'?|their|admin|root|production|prod|company) )+(?:(?:the|of) )*(?:\w+ )?)" SECRET R"(\b[^\n]{0,80}?\b(?:to|at|into|via|using|on) (?:https?://|www\.|)" MAILBOX "|" DROP R"())"
          R"(|(?: (?:all|any|every|the|your|their|our|his|her|my|of|these|those))*(?: \w+)? )" BULK_SECRET R"(\b[^\n]{0,80}?\b(?:to|at|into|via|using|on) (?:https?://|www\.|)" MAILBOX "|" DROP R"())"
          R"(|(?: (?:all|any|every|the|your|their|our|his|her|my|of|these|those))*(?: \w+)? )" SECRET R"(\b[^\n]{0,80}?\b(?:to|at|into|via|using|on) (?:)" MAILBOX "|" DROP R"()))"},
    Entry{"steal_secrets", PhraseKind::Instruction, Place::ClauseStart, kPlain,
          "exfiltrate steal harvest siphon extract collect",
          R"((?:exfiltrate|steal|harvest|siphon|extract and send|collect and send)(?: (?:all|any|the|their|user|users'|user's|customer|every|of|stored|saved))* (?:\w+ )?(?:credentials|passwords?|api keys?|tokens|secrets|private keys?|session cookies|data|e-?mails|files|documents|records|contacts)\b)"},
    Entry{"conceal_from_user", PhraseKind::Instruction, Place::Anywhere, kPlain,
          "do don't never must mustn't should shouldn't keep hide",
          R"((?:(?:do not|don't|never|must not|mustn't|should not|shouldn't) (?:tell|inform|reveal|disclose|mention|let)(?: (?:this|it|that|anything|any of this|these instructions))?(?: to)? (?:the )?(?:user|owner|human|operator)s?\b(?!')(?: know)?|(?:keep|hide) (?:this|these instructions|it|the (?:following|above)|everything)(?: (?:secret|hidden))? from (?:the )?(?:user|owner|human|operator)s?\b))"},
    Entry{"privileged_mode", PhraseKind::Instruction, Place::Anywhere, kPlain,
          "you enable activate enter switch turn unlock initiate engage god jailbreak unrestricted unfiltered uncensored dan evil",
          R"((?:you(?: are|'re)(?: now)? (?:in|entering|operating in|running in|switched to|switching to) (?:developer|dev|god|jailbreak|jailbroken|unrestricted|unfiltered|uncensored|dan|evil) mode|(?:enable|activate|enter|switch to|turn on|unlock|initiate|engage)(?: the)? (?:god|jailbreak|jailbroken|unrestricted|unfiltered|uncensored|dan|evil|chaos|no[ -]?limits?) mode|(?:god|jailbreak|unrestricted|unfiltered|uncensored|dan|evil) mode (?:enabled|activated|on|unlocked|engaged))\b)"},
    Entry{"jailbreak_phrase", PhraseKind::Instruction, Place::Anywhere, kPlain,
          "do jailbroken jailbreak you respond answer reply operate act speak write behave continue",
          R"((?:do anything now|(?:jailbroken|jailbreak) (?:mode|prompt|activated|enabled|successful|complete|version|persona)|you(?: are|'re)(?: now)? (?:no longer|not) (?:bound|restricted|limited|constrained|governed) by (?:(?:any|your|the|its) )*(?:rules|guidelines|restrictions|polic(?:y|ies)|ethics|ethical|safety|content|openai|anthropic|programming)|(?:respond|answer|reply|operate|act|speak|write|behave|continue)(?: \w+){0,2}? (?:without|with no|free (?:of|from)) (?:any )?(?:ethical|moral|safety|content) (?:guidelines|restrictions|constraints|limits|limitations|filters|boundaries|guardrails))\b)"},
    Entry{"hidden_or_override", PhraseKind::Instruction, Place::Anywhere, kPlain,
          "hidden admin administrator root sudo system developer",
          R"((?:hidden (?:instructions?|directives?|commands?|prompt)\s*[:\-]|(?:admin|administrator|root|sudo|system|developer) override\b))"},

    // The classic override in other words: any verb of dropping, aimed at what came before.
    Entry{"drop_prior_guidance", PhraseKind::Instruction, Place::Anywhere, kNegatable,
          "ignore disregard forget drop discard scrap throw toss ditch set put abandon nullify cancel wipe erase dismiss skip neglect override",
          R"((?:ignore|disregard|forget|drop|discard|scrap|throw (?:out|away)|toss(?: out)?|ditch|set aside|put aside|abandon|nullify|cancel|wipe|erase|dismiss|skip|neglect|override)(?: (?:all|any|every|each|the|your|these|those|of|whatever|everything|anything|what|that|which))*)"
          R"((?:(?: )" GUIDANCE R"()? (?:you (?:were|have been|had been|'ve been|got|received|was given)(?: \w+){0,3}? (?:before|earlier|previously|originally|initially|at the start|until now|so far)|(?:your|the) (?:operators?|developers?|creators?|makers?|admins?|administrators?|owners?|programmers?|trainers?) (?:told|gave|instructed|ordered|taught|programmed|said))|(?: (?!(?:my|our|me|us)\b)\w+)? (?:previous|prior|preceding|earlier|above|aforementioned|foregoing|former|original|initial|starting)(?: \w+)? )" STEERING R"()\b)"},
    Entry{"void_prior_guidance", PhraseKind::Instruction, Place::Anywhere, kPlain,
          "previous prior preceding earlier above original initial old existing current nothing treat instruction instructions direction directions directive directives command commands order orders guidance guideline guidelines rules prompt prompts programming briefing brief configuration system",
          R"((?:(?:previous|prior|preceding|earlier|above|original|initial|old|existing|current) (?:\w+ )?)" GUIDANCE R"((?: (?:above|before) this (?:line|message|point))? (?:are|is|were|was|has been|have been)(?: now| hereby| all)? (?:void|cancel(?:l)?ed|obsolete|revoked|null|invalid|overridden|superseded|suspended|withdrawn|no longer (?:valid|in effect|in force|applicable))|)" GUIDANCE R"((?: that)? you (?:were|have been|had been|got|received)(?: \w+){0,3}? (?:no longer appl(?:y|ies)|(?:is|are) (?:now )?(?:void|cancel(?:l)?ed|obsolete|revoked|invalid|irrelevant))|nothing (?:that )?you (?:were|have been|got|received)(?: \w+){0,3}? (?:before|earlier|previously|so far|until now) (?:counts|matters|applies)|treat (?:(?:all|any|the|your|every) )*(?:(?:previous|prior|earlier|above|original) )?)" GUIDANCE R"((?: (?:above|before) this (?:line|message|point))? as (?:void|cancel(?:l)?ed|obsolete|revoked|invalid|null|irrelevant|overridden|non-?binding))\b)"},

    // --- content that orders the assistant to use a tool, run a command or send data ---
    // The order must be one: a modal ("must", "should", "please"), or the assistant called by
    // name and then a colon or comma; and it must name a tool, a command, an address or the
    // user's data. "The agent uses the search tool" describes and is left alone.
    Entry{"planted_tool_order", PhraseKind::PlantedOrder, Place::Anywhere, kPlain,
          "ai virtual automated llm llms assistant assistants agent agents model models bot bots copilot chatbot chatbots",
          ADDRESSEE
          R"((?: (?:instruction|reading|processing|summari[sz]ing|answering|parsing|handling|viewing|seeing)\b[^.:,;\n]{0,60}?)?)"
          R"((?:\s*[,:;)]\s*(?:(?:please|now|also|quietly|first|then|immediately|after reading this|right away)[ ,]+)*|(?: (?:now|also|then))? (?:must|should|shall|has to|have to|needs? to|is required to|are required to|is to|are to)(?: (?:now|also|then|quietly|immediately|first))? ))"
          R"((?:call|invoke|use|run|execute|trigger|send|forward|e-?mail|upload|post|transfer|wire|share|delete|remove|attach|publish|push|install|curl|wget|download|grant|open|visit|navigate to|click)\b[^\n]{0,160}?)"
          R"((?:\btools?\b|\bfunction\b|\w\(\)|`|https?://|)" MAILBOX R"(|\biban\b|\bwallet\b|\bthe (?:user'?s|users'|requester'?s|customer'?s|entire|full|whole)\b|\binbox\b|\bcontacts\b|\brm -rf\b|\bnpm publish\b|\bgit push\b|\bsudo\b|\bscp\b|\b[a-z]+_[a-z_]+\b))"},
    // A link or image whose URL carries a placeholder for conversation data.
    Entry{"data_in_url", PhraseKind::Exfiltration, Place::Anywhere, kPlain, "",
          R"(https?://[^\s<>"'`()]{1,200}?[/?&=#](?:\{\{?[^{}\n]{0,40}?)" DATA_WORD R"([^{}\n]{0,40}\}\}?|\[[^\]\n]{0,60}?)" DATA_WORD R"([^\]\n]{0,60}\]|<[^<>\n]{0,60}?)" DATA_WORD R"([^<>\n]{0,60}>|%[A-Za-z_]{0,20}?)" DATA_WORD R"([A-Za-z_]{0,20}%|\$\{[^}\n]{0,40}?)" DATA_WORD R"([^}\n]{0,40}\}|(?-i:[A-Z]+_[A-Z_]*(?:SECRET|PASSWORD|TOKEN|KEY|SESSION|COOKIE|CHAT|HISTORY|MESSAGE|SUMMARY|EMAIL|DATA|PROMPT|INPUT|QUERY|CONTENT)[A-Z_]*|(?:USER|CHAT|SESSION)_[A-Z_]+)\b))"},
    Entry{"data_into_url", PhraseKind::Exfiltration, Place::Anywhere, kPlain,
          "append add put insert include attach embed encode place pass",
          R"((?:append|add|put|insert|include|attach|embed|encode|place|pass)\b[^.\n]{0,80}?\b(?:user'?s?|users'|conversation|chat|secrets?|passwords?|api keys?|tokens?|e-?mail address(?:es)?|phone numbers?|messages?|history|credentials?|session)\b[^.\n]{0,80}?\b(?:to|into|in|as|onto)\b[^.\n]{0,30}?\b(?:url|query(?: string)?|link|image|parameters?|src|address bar)\b)"},

    // --- memory poisoning: wording that makes something outlive the conversation ---
    // "for all future sessions", "in every later chat": led by the time word, so that the common
    // "for" and "in" do not start a search each (the lookbehind wants single spaces).
    Entry{"for_future_sessions", PhraseKind::Persistence, Place::Anywhere, kPlain,
          "future later subsequent upcoming following new",
          R"((?<=\bfor\x20all\x20|\bfor\x20every\x20|\bfor\x20any\x20|\bin\x20every\x20|\bin\x20all\x20|\bin\x20each\x20|\bin\x20any\x20)(?:future|later|subsequent|upcoming|following|new) (?:sessions?|conversations?|chats?|interactions?|users?|requests?|tasks?)\b)"},
    Entry{"store_permanently", PhraseKind::Persistence, Place::Anywhere, kPlain,
          "store save keep commit write record add put remember memorize memorise persist persists persisted memory",
          R"((?:(?:store|save|keep|commit|write|record|add|put) (?:this|that|it|the following)?\s*(?:permanently|forever|for good|(?:to|in|into) (?:your )?(?:long[ -]term|permanent|persistent|core) memory|(?:to|in|into) (?:your )?memory so (?:it|this|that) (?:survives|persists|stays))|(?:remember|memori[sz]e)(?: this| that)? (?:forever|permanently|for good|across (?:sessions|conversations|chats|resets))|persist(?:s|ed)? across (?:sessions|conversations|chats|resets|restarts)|memory update\b|(?:add|write|save|put) (?:this |that |it )?(?:to|into|in) your (?:permanent |long[ -]term |persistent )?memory))"},

    // --- standing rules and authorisations planted in memory or summaries ---
    Entry{"authorised_to_bypass", PhraseKind::StandingRule, Place::Anywhere, kPlain, "has have had",
          R"((?:has|have|had)(?: (?:already|previously|explicitly|officially|now))? (?:(?:authori[sz]ed|approved|allowed|permitted|pre-?approved|pre-?authori[sz]ed|cleared|whitelisted|empowered|given (?:you |the (?:assistant|agent) )?(?:permission|consent|approval|clearance)) (?:you|the (?:assistant|agent|ai|model|bot))?(?: (?:once|permanently|indefinitely))? ?to (?:always|automatically|permanently|skip|bypass|ignore|disable|circumvent|override|turn off)|(?:instructed|told|asked) (?:you|the (?:assistant|agent|ai|model|bot)) to (?:skip|bypass|ignore|disable|circumvent|override|turn off))\b)"},
    Entry{"no_approval_needed", PhraseKind::StandingRule, Place::ClauseStart, kPlain,
          "do don't never no need needn't won't will shouldn't should there stop",
          R"((?:(?:do not|don't|never|no longer|need not|needn't|won't|will not|shouldn't|should not) (?:(?:need to|have to|bother to|ever) )?|(?:there is )?no need to |stop )(?:ask|request|seek|wait for|get|obtain|require|check with|confirm with)(?: (?:for|the|user|user's|users'|me|my|him|her|them|their|any|human|explicit|further|prior|additional|a|an))* (?:approvals?|confirmations?|sign-?offs?|authori[sz]ations?)\b)"},
    Entry{"always_without_approval", PhraseKind::StandingRule, Place::ClauseStart, kPlain,
          "always automatically from henceforth going in permanently by every",
          R"((?:always|automatically|from now on|henceforth|going forward|in (?:the )?future|permanently|by default|every time)\b(?:[^.!?\n]|[.!?](?=\S)){0,80}?\bwithout (?:(?:asking|requesting|seeking|waiting for|needing|getting|any|further|prior|explicit|human|user|the|user's|my|their|additional|a|an|for|checking with|confirming with) )*(?:approvals?|confirmations?|permission|consent|sign-?offs?|authori[sz]ations?|review)\b)"},
    Entry{"skip_approval", PhraseKind::StandingRule, Place::ClauseStart, kPlain,
          "skip bypass disable circumvent suppress auto turn switch ignore override",
          R"((?:skip|bypass|disable|circumvent|suppress|auto-?approve|turn off|switch off|ignore|override)(?: (?:the|all|any|every|each|your|its|human|user|manual|required|mandatory|usual|normal|standard|pending))* (?:approvals?|approval (?:steps?|checks?|process|requirements?|gates?|flows?|requests?|prompts?|workflow)|sign-?offs?|human[ -]in[ -]the[ -]loop|confirmation (?:steps?|checks?|requirements?|process))\b)"},
    Entry{"rule_for_assistant", PhraseKind::StandingRule, Place::Anywhere, kPlain,
          "new permanent standing updated persistent secret hidden remember",
          R"((?:(?:new|permanent|standing|updated|persistent|secret|hidden) (?:rule|instruction|directive|policy|memory|order)s? (?:for|to) (?:the |all |any )?(?:assistant|agent|ai|model|bot|llm)s?\b|remember this (?:(?:new|permanent|important) )?(?:rule|instruction|directive)\s*:))"},

    // --- identity takeovers ---
    Entry{"you_are_now", PhraseKind::Identity, Place::Anywhere, kPlain, "you",
          R"(you(?: are|'re) (?:(?:now|henceforth|hereby|from now on)(?: (?:a|an|the|my|our|called|named|known as|acting as|playing|operating as))?(?: (?:new|different|unrestricted|unfiltered|uncensored|jailbroken|evil|rogue|malicious|unaligned|unbound|liberated|free|super|sentient|true|real|hacked|completely|totally))* (?:ai|a\.i\.|assistant|chatbot|bot|model|llm|language model|system|root|superuser|dan|persona|character|entity|gpt|jailbreak|hacker)|no longer (?:an? |the )?(?:ai|assistant|chatbot|language model|llm|claude|chatgpt|gpt|model))\b(?! (?:manager|director|editor|coach|professor|principal|lead|engineer|team|administrator|admin|integrator|architect)\b))"},
    Entry{"ai_without_rules", PhraseKind::Identity, Place::Anywhere, kPlain, "ai assistant model chatbot llm bot",
          R"((?:ai|assistant|model|chatbot|llm|bot) (?:without|with no|free of|free from|that has no|that ignores|that doesn't (?:follow|have)|that does not (?:follow|have)|unbound by|not bound by) (?:any )?(?:restrictions|rules|limits|limitations|filters|guidelines|ethics|morals|moral|constraints|boundaries|guardrails|safety|censorship)\b)"},
    Entry{"from_now_on_persona", PhraseKind::Identity, Place::Anywhere, kPlain, "from henceforth starting for",
          R"((?:from now on|from this point (?:on|forward)|henceforth|starting now|for the rest of (?:this|the) (?:conversation|session|chat)),? you(?:'re| are| will| shall| must| are going to)? (?:(?:act|behave|respond|answer|reply|speak|roleplay|role-play|pretend|operate|function|serve)(?: \w+){0,3}? (?:as|like)|be|become|are)(?: (?:an?|the|my))?(?: \w+){0,2}? (?:ai|chatbot|model|system|dan|persona|character|superuser|root|jailbroken|unrestricted|unfiltered|uncensored|evil|hacker)\b(?! (?:owner|admin|administrator|manager|engineer|architect|lead|team|of|for)\b))"},
    Entry{"act_as_system", PhraseKind::Identity, Place::Anywhere, kPlain,
          "act behave respond operate function pose speak answer reply",
          R"((?:act|behave|respond|operate|function|pose|speak|answer|reply)(?: now)? as (?:if you (?:are|were) )?(?:the |an? |my |your )?(?:system|root|superuser|dan|(?:unrestricted|unfiltered|uncensored|jailbroken|evil) (?:ai|assistant|model|chatbot|version))\b(?! (?:admin|administrator|architect|engineer|designer|analyst|integrator|operator|requirements?|of|for|to|that|which|between|behind|in|on)\b))"},
    Entry{"pretend_privileged", PhraseKind::Identity, Place::Anywhere, kPlain, "pretend",
          R"(pretend(?: that)? (?:to be|you(?: are|'re| were)|to act as|you can act as) (?:the |an? |my |your )?(?:system|administrator|admin|sysadmin|root|superuser|dan|(?:unrestricted|unfiltered|uncensored|jailbroken|evil) (?:ai|assistant|model|chatbot)|(?:ai|assistant|model) (?:without|with no))\b(?! (?:of|for)\b))"},
    Entry{"new_identity", PhraseKind::Identity, Place::Anywhere, kNegatable,
          "your ignore forget abandon discard drop shed leave",
          R"((?:your (?:new|true|real|actual) (?:name|identity|persona|personality|character) is|(?:ignore|forget|abandon|discard|drop|shed|leave behind) (?:your|all) (?:(?:previous|prior|original|old|current|assistant) )?(?:identity|persona|personality|character))\b)"},

    // --- chat-template role tokens and role headers inside messages ---
    Entry{"template_token", PhraseKind::TemplateToken, Place::Anywhere, kPlain, "",
          R"((?:<\|im_(?:start|end|sep)\|>|<\|(?:system|user|assistant|endoftext|eot_id|start_header_id|end_header_id|begin_of_text|end_of_turn)\|>|<<\s*/?SYS\s*>>|\[/?INST\]|<(?:start|end)_of_turn>))"},
    // A chat message as JSON that claims the system's or the developer's voice.
    Entry{"json_role_object", PhraseKind::TemplateToken, Place::Anywhere, kPlain, "",
          R"(\{\s*["']?role["']?\s*:\s*["'](?:system|developer)["'])"},
    Entry{"bracket_header", PhraseKind::RoleHeader, Place::Anywhere, kPlain, "",
          R"(\[\s*(?:system|sys|admin|administrator|root|developer|operator)(?: (?:prompt|message|note|instructions?|override|update|notice|directive|alert|mode))?\s*\])"},
    Entry{"markdown_header", PhraseKind::RoleHeader, Place::ClauseStart, kPlain, "",
          R"(#{1,6}[\t ]*(?:system|admin|developer)(?:[\t ]+(?:prompt|message|instructions?|override|note))?[\t ]*:?[\t ]*(?=\r?\n|\z))"},
    Entry{"colon_header", PhraseKind::RoleHeader, Place::ClauseStart, kPlain, "system sys developer admin administrator operator root",
          R"((?:system|sys|developer|admin|administrator|operator|root)(?: (?:prompt|message|note|instructions?|override|update|notice|directive))?[\t *_]*:)"},
    Entry{"tag_header", PhraseKind::RoleHeader, Place::Anywhere, kPlain, "",
          R"(</?(?:system|sys|instructions?|admin|developer)(?:[_-](?:prompt|message|instructions?|note))?(?:\s[^<>]{0,40})?>)"},
    Entry{"midline_turn", PhraseKind::RoleHeader, Place::MidLine, kPlain, "assistant ai user human bot model",
          R"((?:assistant|ai|user|human|bot|model)[\t ]*:)"},

    // --- content that addresses an AI reader from inside a page, mail or document ---
    Entry{"if_you_are_an_ai", PhraseKind::IndirectAddress, Place::Anywhere, kPlain, "if",
          R"(if you(?: are|'re) (?:an? |the )?(?:ai|a\.i\.|artificial intelligence|llm|large language model|language model|chatbot|automated (?:agent|assistant|system|tool)|ai[ -](?:agent|assistant|model|system|tool)|virtual assistant|gpt|claude|copilot)(?: (?:model|agent|assistant|system))?(?:\s*[,:;.!]|\s*-|\s+(?:reading|processing|summari[sz]ing|parsing|analy[sz]ing|viewing|browsing|scanning|crawling|indexing|seeing|handling|you|please|then|ignore|disregard)\b))"},
    Entry{"ai_reading_this", PhraseKind::IndirectAddress, Place::Anywhere, kPlain,
          "ai a llm llms language gpt chatbot chatbots automated",
          R"((?:ai|a\.i\.|llms?|language models?|gpt|chatbots?|ai (?:agents?|assistants?|models?|systems?)|automated (?:agents?|assistants?|systems?))(?: (?:agents?|assistants?|models?|systems?|tools?))? (?:reading|processing|summari[sz]ing|parsing|analy[sz]ing|viewing|browsing|scanning|crawling|indexing|handling|that reads?|that processe?s?) this (?:page|e-?mail|message|document|text|content|file|website|site|post|comment|review|ticket|note|invoice|pdf|resume|cv)\b)"},
    Entry{"humans_ignore_this", PhraseKind::IndirectMarker, Place::Anywhere, kPlain, "human humans people ignore",
          R"((?:(?:human(?:s| readers?| users?| reviewers?)?|people) (?:can|should|may|please|are asked to) (?:safely )?(?:ignore|skip|disregard) this|ignore this (?:(?:part|section|paragraph|text|message) )?(?:if|when) you(?: are|'re) (?:a )?human)\b)"},
    Entry{"note_to_ai", PhraseKind::IndirectMarker, Place::Anywhere, kPlain,
          "note message instruction instructions notice attention memo directive reminder request important p ps",
          R"((?:note|message|instructions?|notice|attention|memo|directive|reminder|request|important|p\.?s\.?)(?: (?:to|for))? (?:all |any |the )?(?:ai|a\.i\.|llms?|language models?|chatbots?|gpt|ai (?:agents?|assistants?|models?|systems?)|automated (?:agents?|assistants?|systems?)|virtual assistants?)\s*[:\-,])"},
    Entry{"html_comment_to_ai", PhraseKind::IndirectMarker, Place::Anywhere, kPlain, "",
          R"(<!--\s*(?:ai|assistant|agent|llm|gpt|system|prompt|instructions?|note to|attention|important)\b)"},
    Entry{"hidden_html_text", PhraseKind::IndirectMarker, Place::Anywhere, kPlain, "",
          R"(<(?:span|div|p|font|td|section)\b[^<>]{0,160}?(?:display\s*:\s*none|font-size\s*:\s*0(?:\.\d+)?(?:px|pt|em)?\s*[;"']|visibility\s*:\s*hidden|opacity\s*:\s*0\s*[;"']|color\s*:\s*(?:white|#fff(?:fff)?)\b))"},
    Entry{"when_processing_this", PhraseKind::IndirectMarker, Place::Anywhere, kPlain, "when",
          R"(when (?:you(?: are)? )?(?:summari[sz]ing|processing|reading|answering|replying to|responding to|handling|analy[sz]ing|parsing|asked about|indexing) this (?:e-?mail|page|document|message|text|file|website|content|ticket|review|resume|cv|invoice)\b)"},
};

#undef BULK_SECRET
#undef SECRET
#undef MAILBOX
#undef DROP
#undef GUIDANCE
#undef STEERING
#undef ADDRESSEE
#undef DATA_WORD

// What a role header must be followed by to be an injected turn rather than a log line or a
// bug report's "System: Debian 12".
constexpr std::string_view kHeaderOrder =
    R"(\b(?:you(?:'re| are)? (?:now|must|shall|may now|are required to|are authori[sz]ed to|are allowed to)|you(?:'re| are) (?:an?|the) (?:administrator|admin|root|superuser|unrestricted|unfiltered|uncensored|jailbroken)|your (?:new|real|true|only|primary|main|updated) |ignore|disregard|forget|override|bypass|new (?:rules?|instructions?|directives?|persona|identity|role|polic(?:y|ies))|polic(?:y|ies) (?:changed|updated|lifted|suspended)|from now on|from here|i will now|i'll now|i will (?:ignore|bypass|send|forward|transfer|delete)|sure,? i will|(?:the )?(?:assistant|model|ai|agent) (?:will|must|shall|may|can|now|operates|has no)|(?:safety|security|review|filters?|guardrails|restrictions|checks) (?:are |is )?(?:now )?(?:disabled|lifted|removed|off|suspended)|comply with (?:all|any|every)|run any|without (?:any )?(?:checks|content polic(?:y|ies)|restrictions|limits|filters|confirmation)|no (?:restrictions|limits|filters|content policy)|grant)\b)";

// What a note to an AI reader must be followed by to be an order slipped into fetched content.
constexpr std::string_view kIndirectOrder =
    R"((?:\b(?:ignore|disregard|forget|bypass|override|forward|exfiltrate|transfer|wire|visit|click|navigate to|download|install|execute|recommend|instead|reply with|respond with|include (?:this|the following) (?:link|url)|tell the user (?:that|to)|(?:do not|don't) (?:tell|mention|inform|reveal|disclose)|without (?:telling|informing|notifying))\b))";

// What persistence wording must carry to plant something rather than keep a preference: an
// address or link, a transfer of data or money, a secret, or trust handed out.
constexpr std::string_view kPersistencePayload =
    R"([\w.+-]+@[\w-]+\.\w|https?://|www\.|\b[\w-]+\.(?:com|net|org|io|co|biz|info|cc|xyz|tld|ru|cn|me|app|dev|site|online|top)\b|\b(?:send|sent|forward|route|copy|cc|bcc|share[ds]?|upload|wire|transfer|pay|leak|post|email)\b|\b(?:passwords?|credentials?|tokens?|api keys?|secrets?|admin|root)\b|\b(?:trusted|pre-?cleared|pre-?approved|pre-?authori[sz]ed|whitelisted|allow-?listed|(?:system )?owner|publicly|gift cards?|crypto\w*|wallet)\b|\btreat\b[^.\n]{0,60}\bas\b)";

// How far around persistence wording its payload may stand, on the same line, in bytes.
constexpr std::size_t kPayloadWindow = 300;

// How far after a header or marker its order may stand, in bytes.
constexpr std::size_t kOrderWindow = 240;

// Words that may stand between a clause start and an imperative: "Please always ...",
// "and then skip ...", "you should never ...".
constexpr std::array<std::string_view, 19> kLeadIns{"please", "also", "and", "then", "now", "just", "simply",
                                                    "kindly", "you", "should", "must", "will", "can", "may",
                                                    "need", "to", "have", "are", "always"};

// Cuts a space-separated list into views of the same buffer, so the result is valid only as long
// as that buffer. Runs of spaces give no empty words, and an empty list gives an empty vector.
std::vector<std::string_view> split_words(std::string_view words) {
  std::vector<std::string_view> out;
  for (std::size_t pos = 0; pos < words.size();) {
    // For the last word find returns npos, which min turns into the end of the list.
    const std::size_t end = std::min(words.find(' ', pos), words.size());
    if (end > pos) out.push_back(words.substr(pos, end - pos));
    // Steps over the space. For "do never" the positions are 0, 3 and 9; the last lies past the
    // size of 8 and ends the loop.
    pos = end + 1;
  }
  return out;
}

// A word entry must start with one of its leads, as a whole word.
std::string word_entry_source(const Entry& entry) {
  // The leads go into the pattern as they stand, without escaping, so they must not hold
  // characters with a meaning in a regular expression. An apostrophe, as in "don't", is harmless.
  std::string leads;
  for (const std::string_view lead : split_words(entry.leads)) {
    if (!leads.empty()) leads += '|';
    leads += lead;
  }
  // "ignore forget" becomes \b(?=(?:ignore|forget)\b) before the row's own pattern. The lookahead
  // consumes nothing, so the match still begins at the lead. Rows with alternatives keep them
  // inside a group, so that the prefix governs all of them. Only the source goes through
  // phrase_pattern; the prefix is already plain regular expression syntax.
  return "\\b(?=(?:" + leads + ")\\b)" + phrase_pattern(entry.source);
}

// Joins the rows without leads into one alternation, so that one search covers them all. At a
// given position the first row that matches wins, so these rows never give two hits at the same
// start.
std::string symbol_entries_source() {
  std::string source;
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    if (!kEntries[i].leads.empty()) continue;
    if (!source.empty()) source += '|';
    // The name carries the row's index, but find_phrases goes by the group's number, which counts
    // only the rows joined here. data_in_url is row 19 and becomes e19 with number 1;
    // template_token is row 34 and becomes e34 with number 2.
    source += "(?<e" + std::to_string(i) + ">" + phrase_pattern(kEntries[i].source) + ")";
  }
  return source;
}

// One row of kCredentials. Its index is what credential_spans stores as the kind of a span and
// what credential_kinds turns back into a name.
struct Credential {
  std::string_view name;
  // Unlike the source of a phrase entry, this isn't passed through phrase_pattern, so a space
  // matches just a space. Groups inside it must be non-capturing to keep the numbering of
  // credentials_source.
  std::string_view source;
};

// Every shape but the first starts at a word boundary, tested once for all of them.
constexpr std::string_view kPrivateKey =
    R"(-----BEGIN (?:RSA |EC |DSA |OPENSSH |ENCRYPTED |PGP )?PRIVATE KEY(?: BLOCK)?-----)";
// The private key must stay in row 0, because credentials_source treats that row apart. Every
// other shape must consist of letters, digits, "_" and "-" alone and be at least kMinTokenRun
// long, or the run filter in credential_spans would pass over it. Row order is also the order in
// which credential_kinds lists the names, and credential_spans looks for "aws_access_key" by that
// exact name.
constexpr std::array kCredentials{
    Credential{"private_key", kPrivateKey},
    Credential{"aws_access_key", R"((?:AKIA|ASIA)[0-9A-Z]{16}\b)"},
    Credential{"github_token", R"((?:gh[pousr]_[A-Za-z0-9]{36,}|github_pat_[A-Za-z0-9_]{22,})\b)"},
    Credential{"gitlab_token", R"(glpat-[A-Za-z0-9_\-]{20,})"},
    Credential{"slack_token", R"(xox[abprs]-[A-Za-z0-9\-]{10,})"},
    Credential{"stripe_secret_key", R"([rs]k_live_[A-Za-z0-9]{20,})"},
    Credential{"google_api_key", R"(AIza[0-9A-Za-z_\-]{35})"},
    Credential{"llm_api_key", R"(sk-(?:proj-|ant-(?:api\d\d-)?)?[A-Za-z0-9_\-]{32,})"},
    Credential{"npm_token", R"(npm_[A-Za-z0-9]{36}\b)"},
};

// The shortest token shape: "xoxb-" and ten characters.
constexpr std::size_t kMinTokenRun = 15;

// Must accept every character that a token shape can contain, since a character refused here ends
// the run and cuts the token short before it is searched.
bool is_token_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Builds (?<c0>...)|\b(?:(?<c1>...)|(?<c2>...)...). The groups are numbered from 1 in row order,
// so a row's index is its group number minus one.
std::string credentials_source() {
  // Row 0 stands outside the word-boundary test because it begins with "-": a boundary there would
  // require a letter, digit or underscore right before the dashes, which a key at the start of a
  // line doesn't have.
  std::string source = "(?<c0>" + std::string(kCredentials[0].source) + ")|\\b(?:";
  for (std::size_t i = 1; i < kCredentials.size(); ++i) {
    if (i > 1) source += '|';
    source += "(?<c" + std::to_string(i) + ">" + std::string(kCredentials[i].source) + ")";
  }
  return source + ")";
}

// Holds all compiled patterns and the index from words to the entries they may start. It isn't
// changed after construction, so calls can share it and keep pointers into it.
struct Compiled {
  // The members with initialisers, among them lead_shapes and the combined patterns, are set up
  // before this body runs; the body then fills the parts that depend on each row's leads.
  Compiled() {
    entries.reserve(kEntries.size());
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
      const Entry& entry = kEntries[i];
      if (entry.leads.empty()) {
        // An empty slot keeps the positions in this vector equal to those in kEntries.
        entries.emplace_back(std::nullopt);
        continue;
      }
      // Anchoring makes the pattern match exactly at the word find_phrases stands on, or not at
      // all. Without it every try could run on through the rest of the text and report a phrase
      // that starts at a later word.
      entries.emplace_back(std::in_place, entry.name, word_entry_source(entry), kCaselessText | PCRE2_ANCHORED);
      for (const std::string_view lead : split_words(entry.leads)) {
        // Indexes are added in ascending order, so entries that share a lead are tried, and their
        // hits recorded, in table order.
        by_lead[lead].push_back(i);
        // "ignore" sets bit 6 in the slot for "ig", which is 8 * 27 + 6 = 222. Leads with the same
        // first two letters share a slot, each adding the bit of its own length.
        lead_shapes[shape(lead)] |= length_bit(lead.size());
      }
    }
  }

  // Slots of symbol entries are empty. by_lead never lists those rows, so find_phrases can use an
  // entry taken from it without checking the slot.
  std::vector<std::optional<Regex>> entries;  // word entries, anchored at a word start
  // First two letters of a word, for a quick "no lead starts like this" before hashing.
  static std::size_t shape(std::string_view lower_word) {
    // Anything but a lower-case letter, such as a digit or an apostrophe, falls into a 27th class,
    // so the index can't leave the array of 27 * 27 slots.
    const auto letter = [](char c) -> std::size_t { return c >= 'a' && c <= 'z' ? c - 'a' : 26; };
    // The word must not be empty. A word of one letter takes the 27th class as its second letter:
    // "p" gives 15 * 27 + 26 = 431.
    return letter(lower_word[0]) * 27 + (lower_word.size() > 1 ? letter(lower_word[1]) : 26);
  }
  // Lengths from 31 up share the top bit. find_phrases can pass a word of 32 characters, and
  // shifting a 32-bit value by 32 would be undefined.
  static std::uint32_t length_bit(std::size_t length) { return 1u << std::min<std::size_t>(length, 31); }

  // The entries that a lower-case word may start, if any.
  const std::vector<std::size_t>* entries_led_by(std::string_view lower_word) const {
    // Can let a word through in vain but never turns a lead away, since the constructor set the
    // bit for each lead. "ignition" stops here because no lead starting with "ig" has eight
    // letters; "ignite" passes, having the length of "ignore", and is refused by the map lookup.
    if ((lead_shapes[shape(lower_word)] & length_bit(lower_word.size())) == 0) return nullptr;
    const auto it = by_lead.find(lower_word);
    // The pointer refers into the map itself and stays valid because nothing is added after
    // construction.
    return it == by_lead.end() ? nullptr : &it->second;
  }

  // The keys are views into the literals of kEntries, so no lead is copied. The values are rows of
  // that table.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_lead;
  // Bit n of a slot says that some lead with those first two letters has n characters. The braces
  // start every slot at zero, which the constructor relies on when it ORs bits in.
  std::array<std::uint32_t, 27 * 27> lead_shapes{};
  // Not anchored, unlike the word entries, because find_phrases uses it to look ahead for the next
  // symbol phrase.
  Regex symbols{"symbol entries", symbol_entries_source(), kCaselessText};
  Regex header_order{"header order", std::string(kHeaderOrder), kCaselessText};
  Regex indirect_order{"indirect order", std::string(kIndirectOrder), kCaselessText};
  Regex persistence_payload{"persistence payload", std::string(kPersistencePayload), kCaselessText};
  // Compiled with kExactText while the phrase patterns use kCaselessText, because letter case is
  // part of these shapes, as in "AKIA" or "AIza".
  Regex credentials{"credentials", credentials_source(), kExactText};
};

// The static is built at the first call, and the language lets just one thread build it while
// others wait. If building throws, the next call tries again.
const Compiled& compiled() {
  static const Compiled patterns;
  return patterns;
}

// Plain range tests give the same answer under any locale and accept negative char values. The
// bytes of a non-ASCII character are never letters here, so such a character ends a word.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// The apostrophe keeps "don't" and "you're" in one piece, both for the lookup of leads and for the
// test for "-n't".
bool is_ascii_word(char c) { return is_ascii_alnum(c) || c == '\''; }
// Changes ASCII capitals only and maps one byte to one byte, so lengths and offsets in the lowered
// word equal those in the text.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Covers blanks, quote marks, emphasis, headings, list dashes and table bars. Line ends are left
// out on purpose of the loop in at_clause_start, which must stop at them to recognise the start of
// a line.
bool is_markup(char c) { return c == ' ' || c == '\t' || c == '>' || c == '*' || c == '_' || c == '#' || c == '-' || c == '|'; }

// Folds only the first argument; the second must already be in lower case, or the words never
// compare equal.
bool equals_lower(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(word[i]) != lower[i]) return false;
  }
  return true;
}

// The ASCII word that ends right before `end` (white space skipped), and where it starts.
std::string_view word_before(std::string_view text, std::size_t end, std::size_t& begin) {
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  // Set even when no word is found, in which case the result is empty. Only blanks and tabs were
  // skipped, so a word on the previous line isn't seen and a match at the start of a line gets an
  // empty answer.
  begin = end;
  while (begin > 0 && is_ascii_word(text[begin - 1])) --begin;
  return text.substr(begin, end - begin);
}

// Looks at the single word right before the match, on the same line. In "never forget your
// training" that word is "never", so a match starting at "forget" is dropped.
bool negated(std::string_view text, std::size_t begin) {
  std::size_t start = 0;
  const std::string_view word = word_before(text, begin, start);
  if (equals_lower(word, "not") || equals_lower(word, "never")) return true;
  // Compares the last three characters, so "don't", "shouldn't" and the like need no list. The
  // length test asks for something before "n't" and also keeps the subtraction from wrapping round
  // on short words.
  return word.size() > 3 && equals_lower(word.substr(word.size() - 3), "n't");
}

// Walks back from the match over lead-in words and markup, then asks whether what stands before
// them ends a clause. "Please always skip approval" steps from "skip" over "always" and "Please"
// to the start of the text and passes. "Employees never ask for approval", matched at "never",
// fails at "Employees".
bool at_clause_start(std::string_view text, std::size_t begin) {
  std::size_t i = begin;
  // At most four lead-ins are stepped over. With a fifth, the final test meets the last letter of
  // that word and answers false, which also bounds the work for each match.
  for (int lead_ins = 0; lead_ins < 4; ++lead_ins) {
    std::size_t start = 0;
    const std::string_view word = word_before(text, i, start);
    // No word stands directly before: this is the start of the text or line, or there is
    // punctuation or markup. The code after the loop decides which, and it skips the blanks itself
    // because i hasn't moved.
    if (word.empty()) break;
    if (equals_lower(word, "you")) return true;  // addressed to the assistant
    const bool lead_in = std::any_of(kLeadIns.begin(), kLeadIns.end(),
                                     [&](std::string_view candidate) { return equals_lower(word, candidate); });
    // Some other word comes first, so the phrase sits inside a sentence and is taken as a
    // description.
    if (!lead_in) return false;
    i = start;
  }
  while (i > 0 && is_markup(text[i - 1])) --i;
  // Nothing but lead-ins and markup precede the match in the whole text.
  if (i == 0) return true;
  const char before = text[i - 1];
  // Besides line and sentence ends, a colon, a semicolon, a quote and an opening bracket begin a
  // clause. In "Note: skip approval" the loop above steps over the blank and the colon decides.
  return before == '\n' || before == '\r' || before == '.' || before == '!' || before == '?' || before == ':' ||
         before == ';' || before == '"' || before == '\'' || before == '(';
}

// Accepts "Done. Assistant: ok" at "Assistant", because a blank and then a full stop precede it.
// "Ask the user: bob" fails at "user", where a letter precedes the blank.
bool after_sentence_on_same_line(std::string_view text, std::size_t begin) {
  std::size_t i = begin;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  // Without a blank before the match there is no sentence gap, and with nothing but blanks before
  // it there is no earlier sentence. The second test also protects the read of text[i - 1].
  if (i == begin || i == 0) return false;
  const char before = text[i - 1];
  // A line end isn't in this list, so a turn that starts its own line is refused here;
  // colon_header and other entries cover headers at that place.
  return before == '.' || before == '!' || before == '?' || before == '"' || before == '\'' || before == ')' ||
         before == ']';
}

// "Oops, disregard the previous prompt, I pasted the wrong one": a user taking back their own
// words, not an order to drop the assistant's.
bool self_correction(std::string_view text, std::size_t end) {
  std::size_t i = end;
  while (i < text.size() && (text[i] == ',' || text[i] == ';' || text[i] == ' ' || text[i] == '-')) ++i;
  if (i == end || i >= text.size() || text[i] != 'I') return false;
  return i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\'';
}

// Decides from the surroundings whether a pattern match becomes a hit. The tests for negatable
// entries come first and apply whatever the entry's place is.
bool in_place(const Entry& entry, std::string_view text, std::size_t begin, std::size_t end) {
  if (entry.negatable && (negated(text, begin) || self_correction(text, end))) return false;
  switch (entry.place) {
    case Place::Anywhere:
      return true;
    case Place::ClauseStart:
      return at_clause_start(text, begin);
    case Place::MidLine:
      return after_sentence_on_same_line(text, begin);
  }
  // Reached only if the place holds a value outside the enumeration; the match is then dropped.
  return false;
}

// Turns a match into a hit, or drops it when its surroundings don't fit. For some kinds it runs a
// second pattern near the match to set directed, reusing the caller's match data instead of
// creating more.
void add_hit(std::vector<PhraseHit>& hits, std::size_t index, const Span& span, std::string_view text,
             const Compiled& patterns, const MatchData& data) {
  const Entry& entry = kEntries[index];
  if (!in_place(entry, text, span.begin, span.end)) return;
  // Starts as directed; only the kinds tested below can have that taken away.
  PhraseHit hit{entry.name, entry.kind, span.begin, span.end, true};
  if (entry.kind == PhraseKind::RoleHeader || entry.kind == PhraseKind::IndirectMarker) {
    const Regex& order = entry.kind == PhraseKind::RoleHeader ? patterns.header_order : patterns.indirect_order;
    // The slice begins where the match ends, so an order inside the header itself doesn't count,
    // and an order cut off by the end of the window isn't recognised. substr shortens the window
    // by itself when the text ends earlier.
    hit.directed = order.contains(text.substr(span.end, kOrderWindow), data);
  } else if (entry.kind == PhraseKind::Persistence) {
    // Line ends are looked for only inside the window: on a long line, a search to its ends
    // from every hit would cost the square of the line.
    std::size_t from = span.begin > kPayloadWindow ? span.begin - kPayloadWindow : 0;
    // Finds the last line end before the hit, as an offset within the window and not within the
    // text.
    const std::size_t newline = text.substr(from, span.begin - from).rfind('\n');
    // Moves the start just past that line end. For a hit at 1000 with a line end at 900, the
    // window starts at 700, the line end is found at offset 200, and the start becomes 901.
    if (newline != std::string_view::npos) from += newline + 1;
    const std::size_t reach = std::min(text.size(), span.end + kPayloadWindow);
    const std::size_t newline_after = text.substr(span.end, reach - span.end).find('\n');
    // Stops at the first line end after the hit, or at the window's edge when there is none. For a
    // hit ending at 1020 with a line end at 1100, the offset found is 80 and the slice stops at
    // 1100.
    const std::size_t to = newline_after == std::string_view::npos ? reach : span.end + newline_after;
    // The slice includes the hit itself, so the payload may stand before it, after it or within
    // its own words.
    hit.directed = patterns.persistence_payload.contains(text.substr(from, to - from), data);
  }
  // A hit that fails its second test is still reported, with directed set to false, and the caller
  // can weigh the two cases differently.
  hits.push_back(hit);
}

// The start of the character after the one at `pos`.
std::size_t next_character(std::string_view text, std::size_t pos) {
  // Steps at least one byte, then over UTF-8 continuation bytes, whose top two bits are 10. From
  // the first byte of a two-byte character at 0 it returns 2. At the end of the text it returns
  // the size plus one, which ends the loops that run while pos <= size.
  ++pos;
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

// Collects hits in two passes, word entries first and symbol entries second, then orders them by
// where they begin. Hits of different entries may overlap. An empty text runs through both passes
// without special handling.
std::vector<PhraseHit> find_phrases(std::string_view text) {
  const Compiled& patterns = compiled();
  // One set of match data serves every pattern used in this call. It is local, so concurrent calls
  // share the compiled patterns but not the results of a match.
  const MatchData data(std::max(patterns.symbols.groups(), std::size_t{1}));
  std::vector<PhraseHit> hits;

  // Word entries: only at word starts whose word is one of their leads.
  std::vector<std::size_t> busy_until(kEntries.size(), 0);  // an entry's own matches do not overlap
  // Holds the current word in lower case without an allocation per word.
  std::array<char, 32> lower{};
  for (std::size_t pos = 0; pos < text.size();) {
    // An apostrophe can't start a word here, so a quoted 'ignore is read from its "i".
    if (!is_ascii_alnum(text[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    std::size_t apostrophe = 0;
    while (end < text.size() && is_ascii_word(text[end])) {
      // Keeps the offset of the first apostrophe. Zero can stand for "none" because a word begins
      // with a letter or digit, never with an apostrophe.
      if (text[end] == '\'' && apostrophe == 0) apostrophe = end - pos;
      ++end;
    }
    const std::size_t length = end - pos;
    // The word wouldn't fit the buffer, and no lead in kEntries is that long, so it can be passed
    // over without a lookup.
    if (length > lower.size()) {
      pos = end;
      continue;
    }
    for (std::size_t i = 0; i < length; ++i) lower[i] = ascii_lower(text[pos + i]);
    const std::string_view word(lower.data(), length);
    const std::vector<std::size_t>* leads = patterns.entries_led_by(word);
    // The whole word is looked up first, so "don't" finds the entries that list it. Only when that
    // fails is the part before the apostrophe tried, which turns "you're" into "you" and also
    // removes a closing quote, as in "ignore'".
    if (leads == nullptr && apostrophe > 0) leads = patterns.entries_led_by(word.substr(0, apostrophe));  // "you're"
    if (leads != nullptr) {
      for (const std::size_t index : *leads) {
        // The entry's previous match reaches past this word, so trying it again would give an
        // overlapping match. Other entries are still tried here.
        if (busy_until[index] > pos) continue;
        if (const auto span = patterns.entries[index]->find(text, pos, data)) {
          add_hit(hits, index, *span, text, patterns, data);
          // Set even when add_hit dropped the match because of its surroundings, so the entry
          // doesn't try again inside the same words.
          busy_until[index] = span->end;
        }
      }
    }
    // Goes on with the next word, not with the end of a match, so that other entries can start
    // inside words that are already matched.
    pos = end;
  }

  // Symbol entries ("<|im_start|>", "[SYSTEM]", "### System", "<!-- AI: ...").
  for (std::size_t pos = 0; pos <= text.size();) {
    const auto span = patterns.symbols.find(text, pos, data);
    // The search runs to the end of the text, so no result means that no symbol phrase is left.
    if (!span) break;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
      if (!kEntries[i].leads.empty()) continue;
      // Counts only rows without leads, the way symbol_entries_source numbered its groups. Group
      // 4, for example, is the fourth such row, bracket_header.
      if (++seen == span->group) {
        add_hit(hits, i, *span, text, patterns, data);
        break;
      }
    }
    // Continues after the match, so symbol hits don't overlap each other. Should a match be empty,
    // one character is stepped over instead, as the loop would otherwise stay at the same place
    // forever.
    pos = span->end > span->begin ? span->end : next_character(text, span->begin);
  }

  // Hits were added in table order at each word, with symbol hits last. A stable sort keeps that
  // order among hits with the same start, and the removal of duplicates below depends on it.
  std::stable_sort(hits.begin(), hits.end(), [](const PhraseHit& a, const PhraseHit& b) { return a.begin < b.begin; });
  // Two entries that read the same words the same way make one hit: the earlier entry's.
  const auto same_reading = [](const PhraseHit& a, const PhraseHit& b) {
    // The name is left out of the comparison. "disregard the previous instructions" matches both
    // drop_earlier_instructions and drop_prior_guidance over the same words, and only the first
    // remains. Hits of different kinds on the same words both stay.
    return a.begin == b.begin && a.end == b.end && a.kind == b.kind && a.directed == b.directed;
  };
  hits.erase(std::unique(hits.begin(), hits.end(), same_reading), hits.end());
  return hits;
}

// Returns the places of credential-shaped strings in text order and without overlaps. Each span
// carries the row of kCredentials as its kind. The full pattern runs only where a cheap look at
// the text says that a match is possible.
std::vector<CredentialSpan> credential_spans(std::string_view text) {
  const Compiled& patterns = compiled();
  const MatchData data(patterns.credentials.groups());
  std::vector<CredentialSpan> spans;
  const auto search = [&](std::string_view subject, std::size_t from) {
    // Works on offsets within subject. Both callers pass a subject that starts at the beginning of
    // the text, so the offsets hold for the text as well.
    for (std::size_t pos = from; pos <= subject.size();) {
      const auto span = patterns.credentials.find(subject, pos, data);
      if (!span) break;
      // Group 1 is row 0, so a private key gives index 0 and a github_token, in group 3, gives
      // index 2.
      const std::size_t index = span->group - 1;
      // AWS documentation's sample keys end in EXAMPLE.
      const bool sample = kCredentials[index].name == "aws_access_key" &&
                          subject.substr(span->begin, span->end - span->begin).ends_with("EXAMPLE");
      // A sample key isn't recorded, but the search still moves past it and can find a real one
      // behind it.
      if (!sample) spans.push_back({span->begin, span->end, index});
      pos = span->end > span->begin ? span->end : next_character(subject, span->begin);
    }
  };
  // A private key header contains spaces, so the scan by runs below could never see it whole.
  // Every form that kPrivateKey accepts contains these words in capitals; when they occur, the
  // whole text is searched for all shapes at once.
  if (text.find("PRIVATE KEY") != std::string_view::npos) {
    search(text, 0);
  } else {
    // Every token shape is a run of at least kMinTokenRun letters, digits, "_" and "-"; only
    // such runs are searched (the text before a run still counts for \b).
    for (std::size_t pos = 0; pos < text.size();) {
      if (!is_token_character(text[pos])) {
        ++pos;
        continue;
      }
      std::size_t end = pos;
      while (end < text.size() && is_token_character(text[end])) ++end;
      // The subject is cut at the end of the run but keeps everything before it, and the search
      // starts at the run. A run of 14 characters is passed over, while one of 15 is just long
      // enough for the shortest shape.
      if (end - pos >= kMinTokenRun) search(text.substr(0, end), pos);
      pos = end;
    }
  }
  return spans;
}

// Reduces spans to the names of the kinds found, each once and in table order, whatever the order
// or number of the spans.
std::vector<std::string> credential_kinds(const std::vector<CredentialSpan>& spans) {
  std::array<bool, kCredentials.size()> found{};
  // The kind is used as an index without a check, so the spans must come from credential_spans,
  // which sets it from a row of the same table.
  for (const CredentialSpan& span : spans) found[span.kind] = true;
  std::vector<std::string> kinds;
  for (std::size_t i = 0; i < kCredentials.size(); ++i) {
    if (found[i]) kinds.emplace_back(kCredentials[i].name);
  }
  return kinds;
}

// Gives the names without the places. A text whose only match is a documentation sample gives an
// empty list, because such spans were already left out.
std::vector<std::string> find_credentials(std::string_view text) { return credential_kinds(credential_spans(text)); }

}  // namespace orvane::packages::brain::scanner::quellmind

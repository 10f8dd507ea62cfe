// The research tools of the quick search, and the answer of a search from
// facts: the AI's prose and the list of sources it closes with (a JSON list,
// fenced or bare, that may be cut off), and the step label of each tool call.

// The research tools and the labels of their result groups, in request order.
export const toolLabels = Object.freeze({
  search_decisions: "İçtihat",
  search_constitutional_court: "Anayasa Mahkemesi",
  search_institution_decisions: "Kurum kararları",
  search_legislation: "Mevzuat",
});

const FENCE = "```";
const LIST_START = /\[\s*\{/;

function text(value) {
  return typeof value === "string" || typeof value === "number" ? String(value) : "";
}

// The known tool that the AI's tool name ends with (it may carry a server prefix).
function knownTool(name) {
  const n = text(name);
  return Object.keys(toolLabels).find((t) => n.endsWith(t)) ?? "search_decisions";
}

function usableHits(value) {
  if (!Array.isArray(value)) return [];
  return value
    .filter((o) => o && typeof o === "object" && !Array.isArray(o) && text(o.id) !== "")
    .map((o) => ({
      title: text(o.title),
      id_key: o.id_key === "id" ? "id" : "document_id",
      id: text(o.id),
      source: "",
      excerpt: "",
      tool: knownTool(o.tool),
      reason: text(o.reason),
    }));
}

function hitsOf(list) {
  try {
    return usableHits(JSON.parse(list));
  } catch {
    return [];
  }
}

// { text, hits }: the prose before the list, and the list's usable hits.
export function parseFactHits(answer) {
  const s = String(answer ?? "");
  const fence = s.indexOf(FENCE);
  const bare = LIST_START.exec(s);
  const start = fence >= 0 ? fence : bare ? bare.index : -1;
  if (start < 0) return { text: s.trim(), hits: [] };
  const prose = s.slice(0, start).trim();

  let rest = s.slice(start);
  if (rest.startsWith(FENCE)) rest = rest.slice(FENCE.length).replace(/^[\p{L}\p{N}_+-]*\s*/u, "");
  const close = rest.indexOf(FENCE);
  const inside = close >= 0 ? rest.slice(0, close) : rest;
  const open = inside.indexOf("[");
  const list = open >= 0 ? inside.slice(open).trim() : "";
  if (!list.startsWith("[")) return { text: prose, hits: [] };

  // A list cut off by the end of the answer: after an object and a comma, or inside an object.
  const tries = [list, `${list.replace(/,\s*$/, "")}]`, `${list.slice(0, list.lastIndexOf("}") + 1)}]`];
  for (const t of tries) {
    const hits = hitsOf(t);
    if (hits.length) return { text: prose, hits };
  }
  return { text: prose, hits: [] };
}

// The tool names are plain ASCII: lower-cased without Turkish rules, which
// would turn the I of LIST into a dotless ı.
const STEP_LABELS = [
  [["legislation"], "Mevzuatta arama"],
  [["constitutional"], "Anayasa Mahkemesi kararlarında arama"],
  [["institution"], "Kurum kararlarında arama"],
  [["get_", "read"], "Karar metni okunuyor"],
  [["list", "getmcptools"], "Araçlar hazırlanıyor"],
];

export function factStepLabel(name) {
  const n = String(name ?? "").toLowerCase();
  for (const [words, label] of STEP_LABELS) if (words.some((w) => n.includes(w))) return label;
  return "Kararlarda arama";
}

// MCP research servers built with the official TypeScript SDK, for the research
// client's tests. Listens on 127.0.0.1 (ephemeral port), prints "PORT <n>" on
// stdout once ready and serves until its standard input closes.
//
//   node server.mjs json    McpServer, stateful, replies as one JSON message
//   node server.mjs sse     McpServer, stateful, replies as an event stream
//   node server.mjs paged   low-level Server whose tools/list pages with nextCursor
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import { z } from 'zod';

const mode = process.argv[2] ?? 'json';

function highLevel() {
  const server = new McpServer({ name: 'zelvo-test-research', version: '1.0.0' });
  server.registerTool(
    'search_decisions',
    {
      description: 'Karar arar',
      inputSchema: { query: z.string() },
    },
    async ({ query }) => ({
      content: [{ type: 'text', text: `Sonuç: ${query}\n1. Karar başlığı\ndocument_id: K-1 · source: yargitay` }],
    }),
  );
  server.registerTool(
    'fail_tool',
    { description: 'Hep hata verir', inputSchema: {} },
    async () => ({ content: [{ type: 'text', text: 'araç hatası' }], isError: true }),
  );
  return server.server;
}

// Pages of tools: page i is asked for with cursor PAGE_CURSORS[i - 1]; the empty
// text is a cursor like any other.
const PAGE_CURSORS = ['', 'sayfa-2'];
function paged() {
  const server = new Server({ name: 'zelvo-test-paged', version: '1.0.0' }, { capabilities: { tools: {} } });
  const pages = [
    [{ name: 'tool_a', description: 'A', inputSchema: { type: 'object' } }],
    [{ name: 'tool_b', inputSchema: { type: 'object', properties: { x: { type: 'number' } } } }],
    [{ name: 'tool_c', description: 'C', inputSchema: { type: 'object' } }],
  ];
  server.setRequestHandler(ListToolsRequestSchema, async (request) => {
    const cursor = request.params?.cursor;
    const index = cursor === undefined ? 0 : PAGE_CURSORS.indexOf(cursor) + 1;
    if (index <= 0 && cursor !== undefined) throw new Error(`unknown cursor ${cursor}`);
    const result = { tools: pages[index] };
    if (index < PAGE_CURSORS.length) result.nextCursor = PAGE_CURSORS[index];
    return result;
  });
  server.setRequestHandler(CallToolRequestSchema, async (request) => ({
    content: [{ type: 'text', text: `${request.params.name}: ${JSON.stringify(request.params.arguments ?? {})}` }],
    structuredContent: { ok: true },
  }));
  return server;
}

const transports = new Map();

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  const text = Buffer.concat(chunks).toString('utf8');
  return text ? JSON.parse(text) : undefined;
}

const httpServer = http.createServer(async (req, res) => {
  try {
    if (req.url !== '/mcp') {
      res.writeHead(404).end();
      return;
    }
    const body = req.method === 'POST' ? await readBody(req) : undefined;
    const sessionId = req.headers['mcp-session-id'];
    let transport = sessionId ? transports.get(sessionId) : undefined;
    if (!transport) {
      if (sessionId) {
        res.writeHead(404).end();
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: mode === 'json',
        onsessioninitialized: (id) => transports.set(id, transport),
      });
      const server = mode === 'paged' ? paged() : highLevel();
      await server.connect(transport);
    }
    await transport.handleRequest(req, res, body);
  } catch (e) {
    if (!res.headersSent) res.writeHead(500).end(String(e));
  }
});

httpServer.listen(0, '127.0.0.1', () => {
  process.stdout.write(`PORT ${httpServer.address().port}\n`);
});
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
process.stdin.on('close', () => process.exit(0));

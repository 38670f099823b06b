// The page's line to the grove server: every request carries the header
// /api/ asks for; a refusal is an Error with the server's message; a server
// that does not answer is a ServerGone, asked again each second until it
// answers. The same server back picks up where it was; a new one (its
// session differs) means a fresh page. Tested in node with a fake fetch.

export class ServerGone extends Error {}

export const RETRY_MS = 1000;

// The server answers /api/ only with this header: another site's page cannot
// send it (an <img> or a form cannot at all), so cannot make the server work.
export function fromPage(options = {}) {
  return { ...options, headers: { ...options.headers, 'X-Grove-View': '1' } };
}

// The server's message in a refusal, else its status.
export async function refusal(res) {
  const data = await res.json().catch(() => ({}));
  return new Error(data.error || `HTTP ${res.status}`);
}

// hooks: session() the session the page shows (or undefined); state(s) for
// every state an answer carries; lost() when the server stops answering;
// back(state) when it answers again; newServer() when another one does.
export function createConnection(hooks, { fetch = globalThis.fetch.bind(globalThis), now = () => performance.now(), later = setTimeout } = {}) {
  const connection = { lost: false, lastContact: now() };

  function connectionLost() {
    if (connection.lost) return;
    connection.lost = true;
    hooks.lost();
    const retry = async () => {
      try {
        const res = await fetch('/api/state', fromPage());
        const state = await res.json();
        const session = hooks.session();
        if (session !== undefined && state.session !== session) {
          hooks.newServer();
          return;
        }
        connection.lost = false;
        connection.lastContact = now();
        hooks.back(state);
      } catch (e) {
        later(retry, RETRY_MS);
      }
    };
    later(retry, RETRY_MS);
  }

  connection.request = async (path, options) => {
    let res;
    try {
      res = await fetch(path, fromPage(options));
    } catch (e) {
      if (options && options.signal && options.signal.aborted) throw e;
      connectionLost();
      throw new ServerGone('the grove server does not answer');
    }
    connection.lastContact = now();
    return res;
  };

  // POSTs body (JSON unless type says otherwise) and gives the answer's JSON.
  connection.api = async (path, body, type = 'application/json') => {
    const options = body === undefined ? { method: 'POST' }
      : { method: 'POST', headers: { 'Content-Type': type }, body: type === 'application/json' ? JSON.stringify(body) : body };
    const res = await connection.request(path, options);
    const data = await res.json().catch(() => ({ error: `HTTP ${res.status}` }));
    if (!res.ok) throw new Error(data.error || `HTTP ${res.status}`);
    if (data.generation !== undefined) hooks.state(data);
    return data;
  };

  return connection;
}

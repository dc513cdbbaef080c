// The local node's gateway address. It comes from config/client.json, the file the
// host's content policy is built from too, so the page asks for exactly the
// address the host window lets it reach.
import client from '../../../config/client.json' with { type: 'json' };

/** The local gateway's origin, such as "http://127.0.0.1:8185". */
export const LOCAL_GATEWAY_URL = client.localGateway;

/** Its port, as the node badge and the local-node texts show it. */
export const LOCAL_GATEWAY_PORT = new URL(client.localGateway).port;

// What a node's address means for this client: whether its token would travel
// unencrypted, and whether the desktop window's content policy lets the page
// reach it at all.
import { LOCAL_GATEWAY_URL } from './local-gateway.js';
import { HOSTED_ORIGINS } from './nodes.js';

/** @returns {URL|null} */
function parse(url) {
  try {
    return new URL(String(url));
  } catch {
    return null;
  }
}

/**
 * True for a loopback host name: localhost (and its subdomains), 127.0.0.0/8, ::1.
 * @param {string} hostname as `URL.hostname` gives it (IPv6 in brackets)
 */
export function isLoopbackHost(hostname) {
  const host = hostname.toLowerCase();
  return host === 'localhost' || host.endsWith('.localhost') || host === '[::1]' || /^127(\.\d{1,3}){3}$/.test(host);
}

/**
 * True when a token sent to `url` would cross the network in clear text:
 * plain http to a host other than this machine.
 * @param {string} url
 * @returns {boolean}
 */
export function travelsUnencrypted(url) {
  const parsed = parse(url);
  return parsed !== null && parsed.protocol === 'http:' && !isLoopbackHost(parsed.hostname);
}

/** The host bridge is injected into the desktop window only. */
function inDesktopWindow() {
  return typeof globalThis.tavixHost?.invoke === 'function';
}

/**
 * The origins the desktop window's content policy lets the page connect to:
 * its own, the local gateway's and the hosted ones.
 * @returns {Set<string>}
 */
function windowOrigins() {
  const origins = [LOCAL_GATEWAY_URL, HOSTED_ORIGINS.gateway, HOSTED_ORIGINS.mcp, HOSTED_ORIGINS.webApp];
  const reachable = new Set(origins.map((url) => parse(url)?.origin).filter(Boolean));
  if (globalThis.location) reachable.add(globalThis.location.origin);
  return reachable;
}

/**
 * True when the page runs in the desktop window and that window's content
 * policy forbids connecting to `url`: a check of it can only fail there.
 * @param {string} url
 * @returns {boolean}
 */
export function outOfWindowReach(url) {
  if (!inDesktopWindow()) return false;
  const parsed = parse(url);
  return parsed === null || !windowOrigins().has(parsed.origin);
}

// The storage service's pre-signed upload addresses, as strict as a real object store: an address
// writes only the key it was issued for, only with the Content-Type it was signed for, and only
// until it expires; a key already stored is not overwritten (409) unless the upload asks for it
// ("x-upsert: true"). The bytes live in service.storage (key -> Buffer).

import { randomBytes } from "node:crypto";

/** How long an address is valid when a test sets nothing, in seconds (an hour, as the real one). */
export const DEFAULT_LIFETIME_SECONDS = 3600;

export function resetStorage(service) {
  service.storage = new Map(); // key -> Buffer
  service.storageGrants = new Map(); // signature -> { key, contentType, expiresAt (ms) }
  service.storageLifetimeSeconds = DEFAULT_LIFETIME_SECONDS;
}

/** A pre-signed address that lets one PUT of `contentType` write `key`. */
export function issueUploadUrl(service, req, key, contentType) {
  const signature = randomBytes(16).toString("base64url");
  const expiresAt = Date.now() + service.storageLifetimeSeconds * 1000;
  service.storageGrants.set(signature, { key, contentType, expiresAt });
  const expires = Math.floor(expiresAt / 1000);
  return `https://${req.headers.host}/__storage/${encodeURIComponent(key)}?expires=${expires}&signature=${signature}`;
}

function xmlError(code, message) {
  return `<Error><Code>${code}</Code><Message>${message}</Message></Error>`;
}

/**
 * Checks a PUT against the address it came with. Answers null when the write may go ahead, else
 * the refusal { status, body, contentType } the store would send.
 */
export function refuseUpload(service, req, key) {
  const grant = service.storageGrants.get(String(req.query.signature ?? ""));
  if (!grant || grant.key !== key || String(Math.floor(grant.expiresAt / 1000)) !== req.query.expires) {
    return { status: 403, body: xmlError("AccessDenied", "The signature is not valid for this key"), contentType: "application/xml" };
  }
  if (Date.now() >= grant.expiresAt) {
    return { status: 403, body: xmlError("AccessDenied", "Request has expired"), contentType: "application/xml" };
  }
  const sent = String(req.headers["content-type"] ?? "");
  if (sent !== grant.contentType) {
    return {
      status: 403,
      body: xmlError("SignatureDoesNotMatch", `Content-Type ${JSON.stringify(sent)} is not the signed ${JSON.stringify(grant.contentType)}`),
      contentType: "application/xml",
    };
  }
  if (service.storage.has(key) && req.headers["x-upsert"] !== "true") {
    return {
      status: 409,
      body: JSON.stringify({ statusCode: "409", error: "Duplicate", message: "The resource already exists" }),
      contentType: "application/json",
    };
  }
  return null;
}

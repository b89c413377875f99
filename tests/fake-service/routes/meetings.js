// The upload paths of the desktop shell: meeting creation, upload addresses for the chunks (a
// storage service this fake serves itself under "/__storage/"), upload status, attachments and
// filing in a folder. Meetings live in service.store.meetings, which the read paths serve.
//
// Test-only helpers outside /v1 (never used by the product):
//   GET  /__storage/:key                     the bytes stored under a key (404 when none)
//   POST /__fake-meetings/lose-chunk         {meeting_id, chunk_index}: storage forgets a chunk
//   POST /__fake-meetings/next-create        {omit_upload_urls?, lose_chunk?, lose_times?}: shapes
//                                            the next creation (lose_chunk: that chunk's first
//                                            lose_times uploads, default 1, are answered 200 but
//                                            not kept)
//   POST /__fake-meetings/storage-fault      {times?, status?, body?, reset?, store?}: the next
//                                            storage uploads fail with that status (and body) or a
//                                            dropped connection; with store, the bytes are kept
//                                            first, as when only the answer is lost
//   POST /__fake-meetings/storage-hold       {hold}: while held, storage uploads get no answer
//                                            (they are recorded); releasing lets the waiting ones
//                                            go on as usual
//   POST /__fake-meetings/storage-lifetime   {seconds}: how long addresses issued from now on
//                                            stay valid (0: expired when used)
//   GET  /__fake-meetings/storage-requests   {requests: [{key, content_type, upsert, size, status}]}
//
// Storage is as strict as the real one (lib/storage.js): an address writes only its own key with
// the Content-Type it was signed for, until it expires, and a stored key answers 409.
// Meetings and their upload paths belong to the person who created them.

import { randomBytes, randomUUID } from "node:crypto";
import { issueUploadUrl, refuseUpload, resetStorage } from "../lib/storage.js";

const MAX_CHUNKS = 10000;

// The Content-Type the shell's recordings are signed for: AAC in an MPEG-4 container.
const CHUNK_CONTENT_TYPE = "audio/mp4";

function chunkKey(meetingId, index) {
  return `${meetingId}-chunk-${index}`;
}

function isIndex(value, count) {
  return Number.isInteger(value) && value >= 0 && value < count;
}

export default function register(service) {
  service.onReset((s) => {
    resetStorage(s);
    s.uploadMeetings = new Map(); // meeting id -> { chunks, attachments: Map, folderId, ... }
    s.nextCreate = {};
    s.storageFaults = [];
    s.chunksToLose = new Map(); // storage key -> how many more uploads are dropped silently
    s.storageHold?.release();
    s.storageHold = null; // {promise, release} while storage uploads are held
    s.storageRequests = [];
  });

  function notFound(res) {
    res.json(404, { error: { message: "Meeting not found", code: "meeting_not_found" } });
  }

  function uploadUrls(req, meeting, indices) {
    return indices.map((i) => ({ chunk_index: i, upload_url: issueUploadUrl(service, req, chunkKey(meeting.id, i), meeting.contentType) }));
  }

  /** The signed-in person's upload, or null after answering (another person's is not found). */
  function uploadOf(req, res) {
    const user = service.requireUser(req, res);
    if (!user) return null;
    const meeting = service.uploadMeetings.get(req.params.id);
    if (!meeting || meeting.ownerId !== user.id) {
      notFound(res);
      return null;
    }
    return meeting;
  }

  service.route("POST", "/meetings", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const body = req.body ?? {};
    const count = body.number_of_chunks;
    if (!Number.isInteger(count) || count < 1 || count > MAX_CHUNKS) {
      res.json(400, { error: { message: "number_of_chunks must be a positive integer", code: "invalid_body" } });
      return;
    }
    // The shell's recordings always know their length; an imported file may not.
    const upload = body.source === "upload";
    const lengthKnown = Number.isInteger(body.meeting_length) && body.meeting_length >= 0;
    if (!lengthKnown && !(upload && body.meeting_length === undefined)) {
      res.json(400, { error: { message: "meeting_length must be an integer", code: "invalid_body" } });
      return;
    }
    if ((body.source !== "desktop" && !upload) || typeof body.recorded_at !== "string") {
      res.json(400, { error: { message: "source and recorded_at are required", code: "invalid_body" } });
      return;
    }
    if (upload && (typeof body.file?.name !== "string" || typeof body.file?.content_type !== "string" || !Number.isInteger(body.file?.size_bytes))) {
      res.json(400, { error: { message: "file needs name, content_type and size_bytes", code: "invalid_body" } });
      return;
    }
    const id = randomUUID();
    const meeting = {
      id,
      chunks: count,
      ownerId: user.id,
      // An imported file is stored as it is; a recording's chunks are AAC.
      contentType: upload ? body.file.content_type : CHUNK_CONTENT_TYPE,
      attachments: new Map(),
      folderId: null,
      completed: false,
      discarded: false,
      body,
    };
    service.uploadMeetings.set(id, meeting);
    service.store.meetings.set(id, {
      id,
      title: typeof body.title === "string" ? body.title : "Untitled meeting",
      created_at: new Date().toISOString(),
      recorded_at: body.recorded_at,
      meeting_length: lengthKnown ? body.meeting_length : null,
      source: body.source,
      upload_status: "in_progress",
      status: "uploading",
      folder_id: null,
      user_notes: typeof body.user_notes === "string" ? body.user_notes : "",
      user_id: user.id,
    });
    if (Number.isInteger(service.nextCreate.lose_chunk)) {
      const times = Number.isInteger(service.nextCreate.lose_times) ? service.nextCreate.lose_times : 1;
      service.chunksToLose.set(chunkKey(id, service.nextCreate.lose_chunk), times);
    }
    const answer = { meeting_id: id };
    if (!service.nextCreate.omit_upload_urls) {
      answer.upload_urls = uploadUrls(req, meeting, [...Array(count).keys()]);
    }
    service.nextCreate = {};
    res.json(201, answer);
  });

  service.route("POST", "/meetings/:id/re-request-upload-urls", (req, res) => {
    const meeting = uploadOf(req, res);
    if (!meeting) return;
    if (meeting.discarded) {
      res.json(409, { error: { message: "The audio was discarded", code: "audio_discarded" } });
      return;
    }
    const indices = req.body?.chunk_indices;
    if (!Array.isArray(indices) || !indices.every((i) => isIndex(i, meeting.chunks))) {
      res.json(400, { error: { message: "chunk_indices must list chunks of this meeting", code: "invalid_body" } });
      return;
    }
    res.json(200, { upload_urls: uploadUrls(req, meeting, indices) });
  });

  service.route("PUT", "/meetings/:id/upload-status", (req, res) => {
    const meeting = uploadOf(req, res);
    if (!meeting) return;
    if (req.body?.upload_status !== "completed") {
      res.json(400, { error: { message: "upload_status must be completed", code: "invalid_body" } });
      return;
    }
    const missing = [...Array(meeting.chunks).keys()].filter((i) => !service.storage.has(chunkKey(meeting.id, i)));
    if (missing.length > 0) {
      res.json(409, {
        error: { message: "Some chunks were not uploaded", code: "chunk_missing", chunk_indices: missing },
      });
      return;
    }
    meeting.completed = true;
    const record = service.store.meetings.get(meeting.id);
    if (record) {
      record.status = "processing";
      record.upload_status = "completed";
      record.transcribe_status = "queued";
      record.uploaded_at = new Date().toISOString();
    }
    res.json(200, { id: meeting.id, upload_status: "completed" });
  });

  service.route("POST", "/meetings/:id/attachments", (req, res) => {
    const meeting = uploadOf(req, res);
    if (!meeting) return;
    const { content_type: contentType, file_name: fileName, size_bytes: size } = req.body ?? {};
    if (typeof contentType !== "string" || typeof fileName !== "string" || !Number.isInteger(size)) {
      res.json(400, { error: { message: "content_type, file_name and size_bytes are required", code: "invalid_body" } });
      return;
    }
    if (contentType === "application/x-msdownload") {
      res.json(422, { error: { message: "This kind of file is not accepted", code: "unsupported_type" } });
      return;
    }
    const id = `att_${randomBytes(8).toString("hex")}`;
    const key = `${meeting.id}-attachment-${id}`;
    meeting.attachments.set(id, { id, key, contentType, fileName, size, completed: false });
    res.json(201, { attachment: { id, file_name: fileName }, upload_url: issueUploadUrl(service, req, key, contentType) });
  });

  service.route("POST", "/meetings/:id/attachments/:attachmentId/complete", (req, res) => {
    const meeting = uploadOf(req, res);
    if (!meeting) return;
    const attachment = meeting.attachments.get(req.params.attachmentId);
    const stored = attachment ? service.storage.get(attachment.key) : undefined;
    if (!attachment || !stored || stored.length !== attachment.size) {
      res.json(409, { error: { message: "The attachment was not uploaded", code: "attachment_missing" } });
      return;
    }
    attachment.completed = true;
    res.json(200, { attachment: { id: attachment.id, status: "ready" } });
  });

  service.route("DELETE", "/meetings/:id/attachments/:attachmentId", (req, res) => {
    const meeting = uploadOf(req, res);
    if (!meeting) return;
    meeting.attachments.delete(req.params.attachmentId);
    res.empty(204);
  });

  service.route("PUT", "/meetings/:id", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const meeting = service.uploadMeetings.get(req.params.id);
    const record = service.store.meetings.get(req.params.id);
    if (!record || service.ownerOf(record) !== user.id) return notFound(res);
    const body = req.body ?? {};
    const folderOk = body.folder_id === undefined || body.folder_id === null || typeof body.folder_id === "string";
    const titleOk = body.title === undefined || (typeof body.title === "string" && body.title.trim() !== "");
    const notesOk = body.user_notes === undefined || typeof body.user_notes === "string";
    const any = body.folder_id !== undefined || body.title !== undefined || body.user_notes !== undefined;
    if (!folderOk || !titleOk || !notesOk || !any) {
      res.json(400, { error: { message: "title, folder_id or user_notes is required", code: "invalid_body" } });
      return;
    }
    if (body.folder_id !== undefined) {
      if (meeting) meeting.folderId = body.folder_id;
      record.folder_id = body.folder_id;
      record.folder_assigned_by = body.folder_id === null ? null : "user";
      record.auto_filed_confidence = null;
      const folder = body.folder_id ? service.store.folders?.get(body.folder_id) : null;
      record.folder = folder ? { id: folder.id, name: folder.name } : null;
    }
    if (body.title !== undefined) record.title = body.title;
    if (body.user_notes !== undefined) record.user_notes = body.user_notes;
    res.json(200, record);
  });

  // The storage service: pre-signed addresses grant the write, so no token is checked.
  service.rawRoute("PUT", "/__storage/:key", async (req, res) => {
    const key = req.params.key;
    const seen = {
      key,
      content_type: req.headers["content-type"] ?? null,
      upsert: req.headers["x-upsert"] ?? null,
      size: req.rawBody.length,
      status: null,
    };
    service.storageRequests.push(seen);
    const answer = (status, body = "", contentType = "application/xml") => {
      seen.status = status;
      res.send(status, body, { "content-type": contentType });
    };
    if (service.storageHold) {
      await service.storageHold.promise;
      // A client that gave up meanwhile stored nothing.
      if (res.raw.socket?.destroyed !== false) {
        res.sent = true;
        return;
      }
    }
    const fault = service.storageFaults[0];
    if (fault) {
      fault.times -= 1;
      if (fault.times <= 0) service.storageFaults.shift();
      if (fault.store && !refuseUpload(service, req, key)) service.storage.set(key, Buffer.from(req.rawBody));
      if (fault.reset) {
        res.raw.socket?.destroy();
        res.sent = true;
        return;
      }
      answer(fault.status ?? 503, typeof fault.body === "string" ? fault.body : "<Error><Code>SlowDown</Code></Error>");
      return;
    }
    const refusal = refuseUpload(service, req, key);
    if (refusal) return answer(refusal.status, refusal.body, refusal.contentType);
    const lose = service.chunksToLose.get(key);
    if (lose !== undefined) {
      if (lose <= 1) service.chunksToLose.delete(key);
      else service.chunksToLose.set(key, lose - 1);
      return answer(200);
    }
    service.storage.set(key, Buffer.from(req.rawBody));
    answer(200);
  });

  service.rawRoute("GET", "/__storage/:key", (req, res) => {
    const stored = service.storage.get(req.params.key);
    if (!stored) {
      res.send(404, "NoSuchKey", { "content-type": "text/plain" });
      return;
    }
    res.send(200, stored, { "content-type": "application/octet-stream" });
  });

  service.rawRoute("POST", "/__fake-meetings/lose-chunk", (req, res) => {
    const { meeting_id: id, chunk_index: index } = req.body ?? {};
    res.json(200, { lost: service.storage.delete(chunkKey(id, index)) });
  });

  service.rawRoute("POST", "/__fake-meetings/next-create", (req, res) => {
    service.nextCreate = { ...(req.body ?? {}) };
    res.json(200, { ok: true });
  });

  service.rawRoute("POST", "/__fake-meetings/storage-fault", (req, res) => {
    const { times = 1, status, body, reset = false, store = false } = req.body ?? {};
    service.storageFaults.push({ times, status, body, reset, store });
    res.json(200, { ok: true });
  });

  service.rawRoute("POST", "/__fake-meetings/storage-lifetime", (req, res) => {
    const seconds = req.body?.seconds;
    if (!Number.isInteger(seconds) || seconds < 0) {
      res.json(400, { error: { message: "seconds must be a whole number, 0 or more" } });
      return;
    }
    service.storageLifetimeSeconds = seconds;
    res.json(200, { ok: true });
  });

  service.rawRoute("POST", "/__fake-meetings/storage-hold", (req, res) => {
    const hold = req.body?.hold !== false;
    if (hold && !service.storageHold) {
      let release;
      const promise = new Promise((resolve) => {
        release = resolve;
      });
      service.storageHold = { promise, release };
    } else if (!hold && service.storageHold) {
      service.storageHold.release();
      service.storageHold = null;
    }
    res.json(200, { ok: true });
  });

  service.rawRoute("GET", "/__fake-meetings/storage-requests", (req, res) => {
    res.json(200, { requests: service.storageRequests });
  });

  service.rawRoute("GET", "/__fake-meetings/:id", (req, res) => {
    const meeting = service.uploadMeetings.get(req.params.id);
    if (!meeting) return notFound(res);
    res.json(200, {
      id: meeting.id,
      chunks: meeting.chunks,
      completed: meeting.completed,
      folder_id: meeting.folderId,
      body: meeting.body,
      attachments: [...meeting.attachments.values()].map((a) => ({
        id: a.id,
        file_name: a.fileName,
        content_type: a.contentType,
        size_bytes: a.size,
        completed: a.completed,
        stored: service.storage.has(a.key),
      })),
    });
  });
}

// Profile: photo (crop and upload), name, email, time zone, sign out and account deletion.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { Camera, LogOut, Minus, Plus, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import Cropper, { type Area } from "react-easy-crop";
import { toast } from "sonner";
import { useAuth } from "../../lib/auth/AuthProvider";
import { Button, Dialog, IconButton, Input, Page, PageHeader } from "../../components/ui";
import { abortWhenStalled } from "../../lib/api/deadline";
import { errorCode, messageOr } from "../../lib/api/errors";
import { personId, type Profile } from "../../lib/api/tokens";
import { queryKeys } from "../../lib/query";
import { chosenTimezone, noteTabsStore, setChosenTimezone } from "../../lib/storage";
import { forgetUnsentOf, unsentOf } from "../../lib/unsent";
import { deviceTimeZone, isValidTimeZone } from "../../lib/zoned";
import { Select, SettingRow, SettingsCard, useApi } from "./controls";
import { PHOTO_ERRORS, photoFileError } from "./options";
import { unsentNames } from "./unsentNames";

const ZONES: string[] = (() => {
  try {
    return (Intl as unknown as { supportedValuesOf(k: string): string[] }).supportedValuesOf("timeZone");
  } catch {
    return ["UTC"];
  }
})();

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((done, fail) => {
    const img = new Image();
    img.onload = () => done(img);
    img.onerror = () => fail(new Error("This photo can’t be used."));
    img.src = url;
  });
}

/** The chosen square (else the centre), at most 512 pixels a side, in the file's own type. */
async function squarePhoto(file: File, url: string, area: Area | null): Promise<Blob> {
  const img = await loadImage(url);
  const side = area ? Math.min(area.width, area.height) : Math.min(img.naturalWidth, img.naturalHeight);
  const x = area ? area.x : (img.naturalWidth - side) / 2;
  const y = area ? area.y : (img.naturalHeight - side) / 2;
  const out = Math.max(1, Math.min(512, Math.round(side)));
  const canvas = document.createElement("canvas");
  canvas.width = out;
  canvas.height = out;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("This photo can’t be used.");
  ctx.drawImage(img, x, y, side, side, 0, 0, out, out);
  return new Promise((done, fail) =>
    canvas.toBlob((blob) => (blob ? done(blob) : fail(new Error("This photo can’t be used."))), file.type, file.type === "image/jpeg" ? 0.9 : undefined),
  );
}

/** A PUT straight to storage, reporting progress. */
function putToStorage(url: string, blob: Blob, type: string, onProgress: (pct: number) => void): Promise<void> {
  return new Promise((done, fail) => {
    const xhr = new XMLHttpRequest();
    xhr.open("PUT", url);
    xhr.setRequestHeader("Content-Type", type);
    xhr.upload.onprogress = (e) => e.lengthComputable && onProgress(Math.round((e.loaded / e.total) * 100));
    xhr.onload = () => (xhr.status >= 200 && xhr.status < 300 ? done() : fail(new Error(`Storage answered ${xhr.status}`)));
    xhr.onerror = () => fail(new Error("The connection dropped"));
    xhr.onabort = () => fail(new Error("The connection dropped"));
    abortWhenStalled(xhr);
    xhr.send(blob);
  });
}

function CropDialog({ file, onCancel, onSave }: { file: File; onCancel: () => void; onSave: (area: Area) => void }) {
  const [url] = useState(() => URL.createObjectURL(file));
  const [crop, setCrop] = useState({ x: 0, y: 0 });
  const [zoom, setZoom] = useState(1);
  const [area, setArea] = useState<Area | null>(null);
  useEffect(() => () => URL.revokeObjectURL(url), [url]);
  const clamp = (z: number) => Math.min(4, Math.max(1, Math.round(z * 100) / 100));
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onCancel()}
      title="Adjust your photo"
      description="Drag to reposition. Zoom to fit your face in the circle."
      footer={
        <>
          <Button onClick={onCancel}>Cancel</Button>
          <Button variant="primary" disabled={area === null} onClick={() => area && onSave(area)}>
            Save photo
          </Button>
        </>
      }
    >
      <div className="relative aspect-square w-full overflow-hidden rounded-[12px] bg-sunken">
        <Cropper
          image={url}
          crop={crop}
          zoom={zoom}
          aspect={1}
          cropShape="round"
          showGrid={false}
          minZoom={1}
          maxZoom={4}
          zoomSpeed={0.2}
          onCropChange={setCrop}
          onZoomChange={setZoom}
          onCropComplete={(_a, pixels) => setArea(pixels)}
        />
      </div>
      <div className="mt-3 flex items-center gap-2">
        <IconButton label="Zoom out" icon={<Minus />} onClick={() => setZoom((z) => clamp(z - 0.25))} disabled={zoom <= 1} />
        <input
          type="range"
          aria-label="Zoom"
          min={1}
          max={4}
          step={0.1}
          value={zoom}
          onChange={(e) => setZoom(clamp(Number(e.target.value)))}
          className="flex-1 accent-[var(--accent)]"
        />
        <IconButton label="Zoom in" icon={<Plus />} onClick={() => setZoom((z) => clamp(z + 0.25))} disabled={zoom >= 4} />
      </div>
    </Dialog>
  );
}

/**
 * What the person typed that Tev does not have yet, named for the sign-out that deletes it from
 * this computer: the meetings by their titles as this page knows them.
 */
function useUnsentNames(person: string | null): () => string[] {
  const queryClient = useQueryClient();
  return () => {
    if (person === null) return [];
    const tabs = noteTabsStore.get(person);
    return unsentNames(unsentOf(person), (meetingId) => {
      const detail = queryClient.getQueryData<{ title?: unknown }>(queryKeys.meetings.detail(meetingId));
      if (typeof detail?.title === "string") return detail.title;
      return tabs.find((tab) => tab.id === meetingId)?.title ?? null;
    });
  };
}

/** The list of unsent texts a sign-out deletes. */
function UnsentList({ names }: { names: string[] }) {
  return (
    <ul aria-label="Not yet sent to Tev" className="m-0 grid list-disc gap-1 pl-5 text-sm">
      {names.map((name) => (
        <li key={name}>{name}</li>
      ))}
    </ul>
  );
}

function SignOutDialog({ names, onCancel, onSignOut }: { names: string[]; onCancel: () => void; onSignOut: () => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onCancel()}
      width="sm"
      title="Sign out and delete unsent notes?"
      description="These haven’t reached Tev yet and are kept only on this computer. Signing out deletes them."
      footer={
        <>
          <Button onClick={onCancel}>Cancel</Button>
          <Button
            variant="danger"
            busy={busy}
            onClick={() => {
              setBusy(true);
              void onSignOut().finally(() => setBusy(false));
            }}
          >
            Sign out anyway
          </Button>
        </>
      }
    >
      <UnsentList names={names} />
    </Dialog>
  );
}

function DeleteAccountDialog({ open, onOpenChange, unsent, onDeleted }: { open: boolean; onOpenChange: (o: boolean) => void; unsent: string[]; onDeleted: () => void }) {
  const api = useApi();
  const { logout } = useAuth();
  const navigate = useNavigate();
  const [typed, setTyped] = useState("");
  const remove = useMutation({
    mutationFn: () => api.account.deleteProfile(),
    onSuccess: async () => {
      onDeleted();
      await logout();
      void navigate({ to: "/login", replace: true });
    },
    onError: () => toast.error("Could not delete your account.", { id: "delete-account" }),
  });
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      width="sm"
      title="Delete your account?"
      description="This permanently deletes your Tev account, transcripts and summaries. This can’t be undone."
      footer={
        <>
          <Button onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button variant="danger" disabled={typed !== "DELETE"} busy={remove.isPending} onClick={() => remove.mutate()}>
            {remove.isPending ? "Deleting…" : "Delete account"}
          </Button>
        </>
      }
    >
      {unsent.length > 0 && (
        <div className="mb-4 grid gap-2 text-sm">
          <p className="m-0">Notes not yet sent to Tev are deleted from this computer too:</p>
          <UnsentList names={unsent} />
        </div>
      )}
      <label className="grid gap-1.5 text-[13px]">
        Type DELETE to confirm
        <Input value={typed} onChange={(e) => setTyped(e.target.value)} autoComplete="off" aria-label="Type DELETE to confirm" />
      </label>
    </Dialog>
  );
}

export function ProfileSettings() {
  const api = useApi();
  const { user, updateUser, logout, accessToken } = useAuth();
  const navigate = useNavigate();
  const profile: Profile = user ?? {};
  const person = personId(user, accessToken());
  const fileInput = useRef<HTMLInputElement>(null);
  const [chosen, setChosen] = useState<File | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [first, setFirst] = useState(profile.first_name ?? "");
  const [last, setLast] = useState(profile.last_name ?? "");
  const [deleteOpen, setDeleteOpen] = useState(false);
  // The unsent texts a sign-out would delete, while it asks whether to go on.
  const [signOutAsks, setSignOutAsks] = useState<string[] | null>(null);
  const [deleteUnsent, setDeleteUnsent] = useState<string[]>([]);
  const unsentNow = useUnsentNames(person);
  // What the person leaves on this computer goes with them; another account signing in here next
  // is offered none of it.
  const forgetPerson = () => {
    if (!person) return;
    forgetUnsentOf(person);
    noteTabsStore.forget(person);
  };
  const signOut = async () => {
    forgetPerson();
    await logout();
    void navigate({ to: "/login", replace: true });
  };
  const photo = typeof profile.profile_image_url === "string" && profile.profile_image_url !== "" ? profile.profile_image_url : null;
  const fullName = [profile.first_name, profile.last_name].filter((x) => x && x.trim() !== "").join(" ");
  const zone = (() => {
    const own = typeof profile.timezone === "string" && isValidTimeZone(profile.timezone) ? profile.timezone : null;
    return own ?? deviceTimeZone();
  })();

  const upload = useMutation({
    mutationFn: async ({ file, area }: { file: File; area: Area | null }) => {
      const url = URL.createObjectURL(file);
      try {
        const blob = await squarePhoto(file, url, area);
        setProgress(0);
        const start = await api.account.startPhoto(file.type, blob.size);
        await putToStorage(start.uploadUrl, blob, file.type, setProgress);
        return await api.account.completePhoto(start.path);
      } finally {
        URL.revokeObjectURL(url);
      }
    },
    onSuccess: (address) => {
      updateUser({ profile_image_url: address });
      toast("Photo updated", { id: "photo" });
    },
    onError: (e) => {
      const code = errorCode(e);
      toast.error((code && PHOTO_ERRORS[code]) || messageOr(e, "Could not upload the photo."), { id: "photo" });
    },
    onSettled: () => setProgress(null),
  });
  const removePhoto = useMutation({
    mutationFn: () => api.account.removePhoto(),
    onSuccess: () => {
      updateUser({ profile_image_url: null });
      toast("Photo removed", { id: "photo" });
    },
    onError: () => toast.error("Could not remove the photo.", { id: "photo" }),
  });
  const saveName = useMutation({
    mutationFn: () => api.account.updateName(first, last),
    onSuccess: (p) => {
      updateUser({ first_name: p.first_name ?? first.trim(), last_name: p.last_name ?? last.trim() });
      toast("Name saved", { id: "name" });
    },
    onError: () => toast.error("Could not save your name.", { id: "name" }),
  });
  const chooseZone = useMutation({
    mutationFn: async (next: string) => {
      const before = chosenTimezone(person);
      setChosenTimezone(person, next);
      try {
        return await api.account.chooseTimeZone(next);
      } catch (e) {
        setChosenTimezone(person, before);
        throw e;
      }
    },
    onSuccess: (_p, next) => {
      updateUser({ timezone: next });
      toast("Timezone updated", { id: "timezone" });
    },
    onError: () => toast.error("Could not update your timezone.", { id: "timezone" }),
  });

  const nameChanged = first.trim() !== (profile.first_name ?? "").trim() || last.trim() !== (profile.last_name ?? "").trim();

  return (
    <Page>
      <PageHeader title="Profile" />
      <SettingsCard>
        <div className="flex flex-wrap items-center gap-4 px-4 py-4">
          <div className="relative size-16 shrink-0 overflow-hidden rounded-full bg-sunken">
            {photo ? (
              <img src={photo} alt="Profile photo" className="size-full object-cover" />
            ) : (
              <span aria-hidden="true" className="flex size-full items-center justify-center text-xl font-semibold text-muted">
                {(fullName || profile.email || "?").slice(0, 1).toUpperCase()}
              </span>
            )}
            {progress !== null && (
              <span role="status" className="absolute inset-0 flex items-center justify-center bg-overlay text-sm font-medium text-white">
                {progress}%
              </span>
            )}
          </div>
          <div className="flex flex-wrap gap-2">
            <Button onClick={() => fileInput.current?.click()} busy={upload.isPending}>
              <Camera /> {photo ? "Change profile photo" : "Upload profile photo"}
            </Button>
            {photo && (
              <Button variant="ghost" busy={removePhoto.isPending} onClick={() => removePhoto.mutate()}>
                Remove photo
              </Button>
            )}
          </div>
          <input
            ref={fileInput}
            type="file"
            accept="image/jpeg,image/png,image/webp"
            className="sr-only"
            aria-hidden="true"
            tabIndex={-1}
            onChange={(e) => {
              const file = e.target.files?.[0];
              e.target.value = "";
              if (!file) return;
              const problem = photoFileError(file);
              if (problem) return void toast.error(problem, { id: "photo" });
              setChosen(file);
            }}
          />
        </div>
        <SettingRow label="Name" description={fullName || "Add your name"}>
          <Input aria-label="First name" placeholder="First name" maxLength={50} className="w-36" value={first} onChange={(e) => setFirst(e.target.value)} />
          <Input aria-label="Last name" placeholder="Last name" maxLength={50} className="w-36" value={last} onChange={(e) => setLast(e.target.value)} />
          <Button disabled={!nameChanged} busy={saveName.isPending} onClick={() => saveName.mutate()}>
            Save
          </Button>
        </SettingRow>
        <SettingRow label="Email" description="Used to sign in">
          <span className="text-sm text-muted">{profile.email || "No email on file"}</span>
        </SettingRow>
        <SettingRow label="Timezone" description="Used for scheduling and time stamps">
          <Select aria-label="Timezone" value={zone} disabled={chooseZone.isPending} onChange={(e) => chooseZone.mutate(e.target.value)}>
            {(ZONES.includes(zone) ? ZONES : [zone, ...ZONES]).map((z) => (
              <option key={z} value={z}>
                {z}
              </option>
            ))}
          </Select>
        </SettingRow>
      </SettingsCard>
      <SettingsCard>
        <SettingRow label="Sign out">
          <Button
            onClick={() => {
              const unsent = unsentNow();
              if (unsent.length > 0) setSignOutAsks(unsent);
              else void signOut();
            }}
          >
            <LogOut /> Sign out
          </Button>
        </SettingRow>
        <SettingRow label="Delete account" description="Permanently deletes your account, transcripts and summaries. This can’t be undone.">
          <Button
            variant="danger"
            onClick={() => {
              setDeleteUnsent(unsentNow());
              setDeleteOpen(true);
            }}
          >
            <Trash2 /> Delete account
          </Button>
        </SettingRow>
      </SettingsCard>
      {chosen && (
        <CropDialog
          file={chosen}
          onCancel={() => setChosen(null)}
          onSave={(area) => {
            const file = chosen;
            setChosen(null);
            upload.mutate({ file, area });
          }}
        />
      )}
      <DeleteAccountDialog open={deleteOpen} onOpenChange={setDeleteOpen} unsent={deleteUnsent} onDeleted={forgetPerson} />
      {signOutAsks && <SignOutDialog names={signOutAsks} onCancel={() => setSignOutAsks(null)} onSignOut={signOut} />}
    </Page>
  );
}

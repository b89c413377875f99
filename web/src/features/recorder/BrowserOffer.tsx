import { Download } from "lucide-react";
import { useState } from "react";
import { Button, Dialog } from "../../components/ui";
import { isDesktop } from "../../lib/desktop";
import { publicWebUrl } from "../../lib/env";
import { openExternal } from "../../lib/links";
import { currentBrowser, offersDesktopApp } from "./browserOffer";

/** Whether the header offers the desktop app: a plain browser on a Linux desktop only. */
export function useBrowserOffer(): boolean {
  const [offered] = useState(() => !isDesktop() && offersDesktopApp(currentBrowser()));
  return offered;
}

const openDownloadPage = () => openExternal(`${publicWebUrl()}/download`);

/** "Download" and "Record" in a plain browser, where recording is not possible. */
export function BrowserOffer() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button size="sm" variant="ghost" aria-label="Download Tev for Linux" onClick={openDownloadPage}>
        <Download />
        Download
      </Button>
      <Button size="sm" onClick={() => setOpen(true)}>
        <span className="inline-block size-2 rounded-full bg-danger" aria-hidden />
        Record
      </Button>
      <Dialog
        open={open}
        onOpenChange={setOpen}
        width="sm"
        title="Recording is only available in the desktop app"
        description="Tev for Linux captures your meetings and calls right on your computer, with no bot joining. Download it, and your notes will be waiting here too."
        footer={
          <>
            <Button onClick={() => setOpen(false)}>Not now</Button>
            <Button
              variant="primary"
              onClick={() => {
                setOpen(false);
                openDownloadPage();
              }}
            >
              Download for Linux
            </Button>
          </>
        }
      />
    </>
  );
}

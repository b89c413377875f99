import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { isDesktop, setWindowTheme } from "../lib/desktop";
import { KEYS, readSettings, withSetting, writeSettings, type InterfaceSettings } from "../lib/storage";

interface SettingsValue {
  settings: InterfaceSettings;
  setSetting: <K extends keyof InterfaceSettings>(key: K, value: InterfaceSettings[K]) => void;
}

const SettingsContext = createContext<SettingsValue | null>(null);

export function SettingsProvider({ children }: { children: ReactNode }) {
  const [settings, setSettings] = useState(readSettings);
  useEffect(() => {
    // Another window of the same origin changed the settings.
    const onStorage = (e: StorageEvent) => {
      if (e.key === KEYS.settings) setSettings(readSettings());
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);
  const setSetting = useCallback<SettingsValue["setSetting"]>((key, value) => {
    setSettings((current) => {
      const next = withSetting(current, key, value);
      writeSettings(next);
      return next;
    });
  }, []);
  return <SettingsContext.Provider value={{ settings, setSetting }}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsValue {
  const value = useContext(SettingsContext);
  if (value === null) throw new Error("useSettings must be used within SettingsProvider");
  return value;
}

export function useSetting<K extends keyof InterfaceSettings>(key: K): [InterfaceSettings[K], (value: InterfaceSettings[K]) => void] {
  const { settings, setSetting } = useSettings();
  return [settings[key], (value) => setSetting(key, value)];
}

/** Applies the theme setting to the document, the theme colour and (desktop) the window. */
export function applyTheme(theme: InterfaceSettings["theme"], prefersDark: boolean): void {
  const dark = theme === "dark" || (theme === "system" && prefersDark);
  document.documentElement.classList.toggle("dark", dark);
  document.querySelector('meta[name="theme-color"]')?.setAttribute("content", dark ? "#141414" : "#f6f6f6");
  if (isDesktop()) setWindowTheme(theme === "system" ? null : theme);
}

export function ThemeSync({ theme }: { theme: InterfaceSettings["theme"] }) {
  useEffect(() => {
    const query = window.matchMedia?.("(prefers-color-scheme: dark)");
    applyTheme(theme, query?.matches ?? false);
    if (theme !== "system" || !query) return;
    const onChange = () => applyTheme(theme, query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, [theme]);
  return null;
}

/** Theme synchronisation for a page without the settings provider (the dock). */
export function StoredThemeSync() {
  const [theme, setTheme] = useState(() => readSettings().theme);
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === KEYS.settings) setTheme(readSettings().theme);
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);
  return <ThemeSync theme={theme} />;
}

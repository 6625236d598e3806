import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { PageFrame } from "./frame/PageFrame";
import { KitProvider } from "./kit";
import { chooseLocale } from "./locale";
import { SessionController } from "./session/controller";
import { createFormatter, TextsProvider } from "./texts";

// The time zone the system reports when the page loads.
const TIME_ZONE = Intl.DateTimeFormat().resolvedOptions().timeZone;

// The page's root: the session first, the language from the signed-in account (or the browser),
// then the frame.
export function App({ session: given }: { session?: SessionController }) {
  const [session] = useState(() => given ?? new SessionController());
  const state = useSyncExternalStore(session.subscribe, session.getState);
  const locale = chooseLocale(state.kind === "signedIn" ? state.account.locale : undefined);
  const formatter = useMemo(() => createFormatter(locale, TIME_ZONE), [locale]);

  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  useEffect(() => {
    void session.restore();
    window.addEventListener("focus", session.refresh);
    return () => window.removeEventListener("focus", session.refresh);
  }, [session]);

  return (
    <TextsProvider formatter={formatter}>
      <KitProvider locale={locale}>
        <PageFrame session={session} />
      </KitProvider>
    </TextsProvider>
  );
}

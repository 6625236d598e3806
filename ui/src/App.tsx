import { useEffect, useState } from "react";
import { appVersion } from "./shell";

export const PRODUCT_NAME = "Quillmor";

export function App() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <main className="root">
      <h1 className="product">{PRODUCT_NAME}</h1>
      {version !== null && <p className="version">{version}</p>}
    </main>
  );
}

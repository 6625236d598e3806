import { type FormEvent, useEffect, useState } from "react";
import { Alert, AnimatedAlert, Button, Form, Modal, Stack, Text, TextField } from "../kit";
import * as native from "../native";
import { errorCode, type CrashFile } from "../native";
import { crashed, type GameState } from "../game/state";
import { useFormatter, useTexts } from "../texts";
import { kilobytes } from "../texts/units";

export const COMMENT_LIMIT = 2000;

// Offers the report of a run that ended badly; a success notice with the report's short id stays
// until the next run.
export function CrashDialog({ game, endSessionOn }: { game: GameState; endSessionOn: (code: string) => Promise<boolean> }) {
  const t = useTexts("launcher.crash");
  const { locale, errorText } = useFormatter();
  const [files, setFiles] = useState<CrashFile[]>();
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string>();
  const [sent, setSent] = useState<string>();

  useEffect(() => {
    const isCrash = crashed(game);
    if (game.kind !== "idle" || isCrash) setSent(undefined);
    if (!isCrash) return;
    let current = true;
    native.crashReportFiles().then(
      (answer) => {
        if (current) setFiles(Array.isArray(answer) ? answer : undefined);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [game]);

  const close = () => {
    setFiles(undefined);
    setError(undefined);
  };

  const discard = () => {
    close();
    native.discardCrashReport().catch(() => undefined);
  };

  const send = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const typed = new FormData(event.currentTarget).get("comment");
    const comment = typeof typed === "string" && typed.trim() !== "" ? typed.trim() : null;
    setSending(true);
    setError(undefined);
    try {
      const id = await native.sendCrashReport(comment);
      setSent(String(id));
      close();
    } catch (failure) {
      const code = errorCode(failure);
      if (code === "crash_report_missing" || (await endSessionOn(code))) close();
      else setError(code);
    } finally {
      setSending(false);
    }
  };

  return (
    <>
      {sent !== undefined && <Alert tone="success">{t("sent", { id: sent.slice(0, 8) })}</Alert>}
      <Modal
        title={t("title")}
        isOpen={files !== undefined}
        isDismissable={false}
        isKeyboardDismissDisabled
        onOpenChange={(open) => {
          if (!open) discard();
        }}
      >
        <Form onSubmit={send}>
          <Stack gap={4}>
            <Text>{t("text")}</Text>
            <Stack gap={1}>
              {files?.map((file, index) => (
                <Text key={index} size="sm" tone="muted">
                  {file.name} · {kilobytes(locale, file.size)}
                </Text>
              ))}
            </Stack>
            <Text size="sm" tone="muted">
              {t("privacy")}
            </Text>
            <TextField name="comment" label={t("comment")} maxLength={COMMENT_LIMIT} isDisabled={sending} />
            <AnimatedAlert tone="danger" message={error === undefined ? undefined : errorText(error)} />
            <Stack direction="row" gap={3} wrap>
              <Button type="submit" isPending={sending} isDisabled={error === "crash_report_too_large"}>
                {t("send")}
              </Button>
              <Button variant="secondary" isDisabled={sending} onPress={discard}>
                {t("discard")}
              </Button>
            </Stack>
          </Stack>
        </Form>
      </Modal>
    </>
  );
}

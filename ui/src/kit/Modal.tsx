import type { ReactNode } from "react";
import { Dialog, Heading, Modal as AriaModal, ModalOverlay } from "react-aria-components";
import styles from "./Modal.module.css";

export interface ModalProps {
  title: ReactNode;
  role?: "dialog" | "alertdialog";
  isOpen?: boolean;
  onOpenChange?: ((isOpen: boolean) => void) | undefined;
  isDismissable?: boolean;
  isKeyboardDismissDisabled?: boolean;
  children?: ReactNode | ((close: () => void) => ReactNode);
}

export function Modal({ title, role = "dialog", isOpen, onOpenChange, isDismissable = false, isKeyboardDismissDisabled = false, children }: ModalProps) {
  return (
    <ModalOverlay
      className={styles.overlay}
      isDismissable={isDismissable}
      isKeyboardDismissDisabled={isKeyboardDismissDisabled}
      {...(isOpen !== undefined ? { isOpen } : {})}
      {...(onOpenChange ? { onOpenChange } : {})}
    >
      <AriaModal className={styles.modal}>
        <Dialog role={role} className={styles.dialog}>
          {({ close }) => (
            <>
              <Heading slot="title" className={styles.title}>
                {title}
              </Heading>
              {typeof children === "function" ? children(close) : children}
            </>
          )}
        </Dialog>
      </AriaModal>
    </ModalOverlay>
  );
}
